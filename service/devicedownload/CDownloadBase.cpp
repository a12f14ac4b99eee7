/*
 * Holds what both kinds of record writer share: the frame queue between the library's threads and
 * the worker, the error flags and the speed figure. The push side sets m_bDataError and the drain
 * side m_bWriteError; both stay set until Reset, which also empties the queue.
 */
#include "service/devicedownload/CDownloadBase.h"

#include <chrono>
#include <thread>

#include "foundation/CFileLogger.h"
#include "service/devicedownload/CRecordDownload.h"
#include "service/devicedownload/DeviceDownloadContext.h"

CDownloadBase::CDownloadBase(CRecordDownload* owner)
    : m_owner(owner), m_context(owner->GetContext()), m_drain(kDrainBufferSize, 0) {
  SetFieldText(m_szDevIDNO, sizeof m_szDevIDNO, owner->GetIDNO());
  owner->GetFoundHead(&m_found);
  m_queue = std::make_unique<CRedisFrameQueue>(m_context.getRedisPool(), m_context.nextListKey());
  m_queue->Init();
  RestartSpeedWindow();
}

// The derived destructors have already stopped the download, whose callbacks push into m_queue;
// from here a virtual StopDown would no longer reach them.
CDownloadBase::~CDownloadBase() {
  m_drain.clear();
  m_queue.reset();
}

void CDownloadBase::Reset() {
  m_queue->Clear();
  m_writtenBytes = 0;
  m_bWriteError = false;
  m_bDataError = false;
  CAutoLock lock(&m_speedLock);
  m_windowBytes = 0;
  m_speedKB = 0;
  m_windowStart = m_context.Now();
}

// Unlike Reset, this keeps the last speed until a new window has been measured.
void CDownloadBase::RestartSpeedWindow() {
  CAutoLock lock(&m_speedLock);
  m_windowBytes = 0;
  m_windowStart = m_context.Now();
}

void CDownloadBase::UpdateSpeed() {
  CAutoLock lock(&m_speedLock);
  const int64_t now = m_context.Now();
  const int64_t elapsed = now - m_windowStart;
  if (elapsed < 1000) return;
  // Whole seconds only: 3145728 bytes in 2500 ms count as 2 seconds and give 1536 KB. The exchange
  // takes the bytes and zeroes the counter in one step, so bytes added meanwhile fall into the
  // next window.
  const double seconds = static_cast<double>(elapsed / 1000);
  m_speedKB = static_cast<uint32_t>(m_windowBytes.exchange(0) / seconds / 1024);
  m_windowStart = now;
}

// Runs on the library's thread and holds it during the retries: ten attempts have nine pauses of
// pushRetryMs between them.
void CDownloadBase::QueueBlock(const char* name, const RedisFrameHead& head, const void* data,
                               bool ex) {
  for (int attempt = 1; attempt <= kPushAttempts; ++attempt) {
    int reason = 0;
    const bool pushed = ex ? m_queue->PushFrameEx(head, data, &reason) : m_queue->PushFrame(head, data);
    if (pushed) return;
    if (ex) {
      GetFileLogger()->WriteLog(2, "%s::DoDownDataCB WriteFrame Failed [%s][%s] Reason=%d", name,
                                m_szDevIDNO, DevFile(), reason);
    } else {
      GetFileLogger()->WriteLog(2, "%s::DoDownDataCB WriteFrame Failed [%s][%s]", name,
                                m_szDevIDNO, DevFile());
    }
    if (attempt < kPushAttempts)
      std::this_thread::sleep_for(std::chrono::milliseconds(m_context.pushRetryMs));
  }
  GetFileLogger()->WriteLog(2, "%s::DoDownDataCB Set WriteFrame Failed [%s][%s]", name,
                            m_szDevIDNO, DevFile());
  m_bDataError = true;
}
