/*
 * Records a played stream into a local file through the FRAMEKIT writer. The callback keeps the
 * stream head aside under m_headLock and queues the other frames with their type and timestamp.
 * WriteToFile, on the worker, hands over the head once and then the queued frames. There is no
 * resuming: offsets are ignored.
 */
#include "service/devicedownload/CDownloadStream.h"

#include <unistd.h>

#include <cstring>

#include "foundation/CFileLogger.h"
#include "platform/houndkit/houndkit.h"
#include "platform/pullkit/pullkit.h"
#include "service/devicedownload/CRecordDownload.h"

CDownloadStream::CDownloadStream(CRecordDownload* owner) : CDownloadBase(owner), m_head(2048) {}

CDownloadStream::~CDownloadStream() {
  StopDown();
  CloseWriter();
}

// Leaves the caller's offset untouched and counts from zero, as a stream is requested from its
// beginning each time.
bool CDownloadStream::OpenRecWriter(int64_t* /*offset*/) {
  if (m_writer) return false;
  FRAMEKIT_OpenWriter(FRAMEKIT_GetDecHandle(), &m_writer, m_owner->GetLocalPath().c_str());
  if (!m_writer) {
    GetFileLogger()->WriteLog(2, "CDownloadStream::OpenRecWriter Failed [%s][%s]", m_szDevIDNO,
                              DevFile());
    return false;
  }
  m_writtenBytes = 0;
  return true;
}

bool CDownloadStream::StartRecDown(int64_t /*offset*/) {
  if (m_handle) return false;
  PULLKIT_RPOpenRecPlay(&m_handle);
  PULLKIT_RPSetPlayMsgCB(m_handle, m_owner, &CRecordDownload::DoDownMsgCB);
  PULLKIT_RPSetPlayDataCB(m_handle, this, &CDownloadStream::DoDownDataCB);
  const RecFileInfo file = m_owner->MakeRecFileInfo();
  PULLKIT_RPStartPlay(m_handle, m_szDevIDNO, &file);
  m_owner->SetLastDataTick();
  return true;
}

void CDownloadStream::DoDownDataCB(int /*reserved*/, const char* data, int length, int type,
                                   int64_t timestamp, void* context) {
  auto* self = static_cast<CDownloadStream*>(context);
  if (!self || length < 0) return;
  // The head bypasses the queue and is stored even after a data error. It does not count towards
  // the speed or the last data tick.
  if (type == kStreamHead) {
    std::lock_guard<std::mutex> lock(self->m_headLock);
    // Grows only when needed, with 32 spare bytes: a head of 3000 bytes makes the buffer 3032. The
    // buffer may thus be longer than the head, so m_headLength holds the real size.
    if (self->m_head.size() < static_cast<size_t>(length)) self->m_head.assign(length + 32, 0);
    self->m_headLength = length;
    if (length) memcpy(self->m_head.data(), data, static_cast<size_t>(length));
    return;
  }
  if (self->m_bDataError) return;
  self->m_owner->SetLastDataTick();
  self->AddWindowBytes(length);
  RedisFrameHead head{static_cast<uint32_t>(type), static_cast<uint32_t>(length),
                      static_cast<uint64_t>(timestamp)};
  self->QueueBlock("CDownloadStream", head, data, false);
}

void CDownloadStream::WriteToFile(bool final, HOUNDKIT_HANDLE dog) {
  // Comes before the threshold check, so the head is set as soon as it is there and ahead of any
  // frames drained in this call. A length of zero means none has arrived, and the next call looks
  // again.
  if (!m_bHeadWritten && m_writer) {
    std::lock_guard<std::mutex> lock(m_headLock);
    if (m_headLength > 0) {
      FRAMEKIT_SetFileHead(m_writer, m_head.data(), m_headLength);
      m_bHeadWritten = true;
    }
  }
  if (m_bWriteError || (!final && m_queue->GetSize() < kDrainThreshold) || !m_writer) return;
  RedisFrameHead head;
  int length = 0;
  while (m_queue->PopFrameEx(&head, m_drain.data(), &length)) {
    int64_t at = 0;
    int frames = 0;
    if (FRAMEKIT_WriteFrame(m_writer, m_drain.data(), length, static_cast<int>(head.value),
                            static_cast<int64_t>(head.stamp), &at, &frames) != 0) {
      GetFileLogger()->WriteLog(2, "CDownloadStream::WriteToFile Write Failed [%s][%s]",
                                m_szDevIDNO, DevFile());
      m_bWriteError = true;
      return;
    }
    // Sums the payload handed over, not the size of the file, which the writer determines.
    m_writtenBytes += length;
    HOUNDKIT_FeedThrdDog(dog);
  }
}

bool CDownloadStream::CloseWriter() {
  if (!m_writer) return false;
  FRAMEKIT_CloseWriter(m_writer);
  m_writer = nullptr;
  // Without frame data the file is removed, even if a head was set.
  if (m_writtenBytes == 0) unlink(m_owner->GetLocalPath().c_str());
  return true;
}

bool CDownloadStream::StopDown() {
  if (!m_handle) return false;
  // The callbacks are detached before the stop and the close, so that they no longer point at this
  // writer or its owner.
  PULLKIT_RPSetPlayMsgCB(m_handle, nullptr, nullptr);
  PULLKIT_RPSetPlayDataCB(m_handle, nullptr, nullptr);
  PULLKIT_RPStopPlay(m_handle);
  PULLKIT_RPClosePlay(m_handle);
  m_handle = 0;
  return true;
}
