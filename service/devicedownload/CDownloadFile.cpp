/*
 * Copies a recording byte for byte and can continue a partial local file. OpenRecWriter reports
 * the file's present length, and StartRecDown asks for the data from the offset it is given. The
 * library's callback only queues blocks with their offsets; WriteToFile, on the worker, puts each
 * at its place in the file.
 */
#include "service/devicedownload/CDownloadFile.h"

#include <unistd.h>

#include "foundation/CFileLogger.h"
#include "platform/houndkit/houndkit.h"
#include "platform/pullkit/pullkit.h"
#include "service/devicedownload/CRecordDownload.h"
#include "service/devicedownload/DeviceDownloadContext.h"

// StopDown comes first so that the callbacks are detached before the file is closed. Each call
// returns at once if there is nothing open.
CDownloadFile::~CDownloadFile() {
  StopDown();
  CloseWriter();
}

bool CDownloadFile::OpenRecWriter(int64_t* offset) {
  if (m_file) return false;
  const std::string path = m_owner->GetLocalPath();
  // Created if missing, then opened for update: in append mode a write would land at the
  // end even after a seek back to a block's offset.
  FILE* created = fopen(path.c_str(), "ab");
  if (created) fclose(created);
  m_file = created ? fopen(path.c_str(), "r+b") : nullptr;
  if (!m_file || fseeko(m_file, 0, SEEK_END) != 0) {
    if (m_file) fclose(m_file);
    m_file = nullptr;
    GetFileLogger()->WriteLog(2, "CDownloadFile::OpenRecWriter Failed [%s][%s]", m_szDevIDNO,
                              DevFile());
    return false;
  }
  // What an earlier run left counts as written: with 1000000 bytes in the file, the reported
  // offset is 1000000 and new blocks are expected from there.
  m_fileLength = ftello(m_file);
  m_writtenBytes = m_fileLength;
  if (offset) *offset = m_fileLength;
  GetFileLogger()->WriteLog(1, "CDownloadFile::OpenRecWriter %s, offset=%lld", path.c_str(),
                            static_cast<long long>(m_fileLength));
  return true;
}

bool CDownloadFile::StartRecDown(int64_t offset) {
  if (m_handle) return false;
  PULLKIT_RDOpenRecDown(&m_handle);
  // Both callbacks are set before the start, so the first message or block already finds its
  // receiver. Messages go to the owner, data to this writer.
  PULLKIT_RDSetDownMsgCB(m_handle, m_owner, &CRecordDownload::DoDownMsgCB);
  PULLKIT_RDSetDownDataCB(m_handle, this, &CDownloadFile::DoDownDataCB);
  GetFileLogger()->WriteLog(2, "CDownloadFile::StartRecDown start download record [%s] %s, offset=%lld",
                            m_szDevIDNO, DevFile(), static_cast<long long>(offset));
  PULLKIT_RDStartDown(m_handle, m_szDevIDNO, DevFile(), 3, offset, 0);
  m_owner->SetLastDataTick();
  return true;
}

void CDownloadFile::DoDownDataCB(const char* data, int length, int64_t offset, int /*reserved*/,
                                 void* context) {
  auto* self = static_cast<CDownloadFile*>(context);
  if (!self || self->m_bDataError || length < 0) return;
  self->m_owner->SetLastDataTick();
  self->AddWindowBytes(length);
  RedisFrameHead head{static_cast<uint32_t>(offset), static_cast<uint32_t>(length), 0};
  self->QueueBlock("CDownloadFile", head, data, true);
}

void CDownloadFile::WriteToFile(bool final, HOUNDKIT_HANDLE dog) {
  if (m_bWriteError || (!final && m_queue->GetSize() < kDrainThreshold) || !m_file) return;
  RedisFrameHead head;
  int length = 0;
  while (m_queue->PopFrameEx(&head, m_drain.data(), &length)) {
    HOUNDKIT_FeedThrdDog(dog);
    const int64_t offset = head.value;
    // A block off the expected position moves the file back. With 1000 bytes held, a block of 200
    // at 600 is written there and m_writtenBytes becomes 800, while m_fileLength stays 1000; a
    // block at 1200 sets the write error instead.
    if (offset != m_writtenBytes) {
      GetFileLogger()->WriteLog(2, "CDownloadFile::WriteToFile Offset No Equal [%s][%s]",
                                m_szDevIDNO, DevFile());
      // Only offsets inside what the file holds: a block past its end would leave a hole.
      if (offset > m_fileLength || fseeko(m_file, offset, SEEK_SET) != 0 ||
          ftello(m_file) != offset) {
        GetFileLogger()->WriteLog(2, "CDownloadFile::WriteToFile Offset Error! [%s][%s]",
                                  m_szDevIDNO, DevFile());
        m_bWriteError = true;
        return;
      }
      m_writtenBytes = offset;
    }
    // An empty block skips the write, because fwrite returns 0 for a size of zero and that would
    // look like a failure.
    if (length > 0 && fwrite(m_drain.data(), static_cast<size_t>(length), 1, m_file) != 1) {
      GetFileLogger()->WriteLog(2, "CDownloadFile::WriteToFile Write Failed! [%s][%s]",
                                m_szDevIDNO, DevFile());
      m_bWriteError = true;
      return;
    }
    // Moves the block out of the stdio buffer at once; a later resume goes by the length of the
    // file on disk.
    fflush(m_file);
    m_writtenBytes += length;
    if (m_writtenBytes > m_fileLength) m_fileLength = m_writtenBytes;
    HOUNDKIT_FeedThrdDog(dog);
  }
}

bool CDownloadFile::CloseWriter() {
  if (!m_file) return false;
  fseeko(m_file, 0, SEEK_END);
  const int64_t size = ftello(m_file);
  fclose(m_file);
  m_file = nullptr;
  // OpenRecWriter creates the file before any data comes, so a download that brought nothing would
  // leave an empty one behind. The size at the end decides, since m_writtenBytes can be smaller
  // after a step back.
  if (size == 0) unlink(m_owner->GetLocalPath().c_str());
  return true;
}

bool CDownloadFile::StopDown() {
  if (!m_handle) return false;
  PULLKIT_RDSetDownMsgCB(m_handle, nullptr, nullptr);
  PULLKIT_RDSetDownDataCB(m_handle, nullptr, nullptr);
  PULLKIT_RDStopDown(m_handle);
  PULLKIT_RDCloseDown(m_handle);
  // A zero handle makes a second StopDown return false and lets StartRecDown open a new download.
  m_handle = 0;
  return true;
}
