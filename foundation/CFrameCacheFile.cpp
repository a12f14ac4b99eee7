/*
 * Streams framed records into a growing file on one side and reads whole records back on the
 * other. A producer packs header and payload into one vector and queues it; the writer thread, or
 * a producer once the queue is too long, pops records and hands them to the buffered base writer.
 * The file lock is taken first and the queue lock inside it, so the queue lock must not be held
 * while writing. The reader consumes a record only when all of it is available, so a half-written
 * tail is tried again.
 */
#include "foundation/CFrameCacheFile.h"

#include <cstring>
#include <unistd.h>

#include "foundation/CFileLogger.h"
#include "foundation/xTick.h"

namespace {
constexpr uint32_t kIdleMs = 100;
constexpr useconds_t kPayloadRetryUs = 100000;
}  // namespace

CFrameCacheFileWriter::~CFrameCacheFileWriter() { CFrameCacheFileWriter::Close(); }

bool CFrameCacheFileWriter::Open(const std::wstring& path) {
  CacheLockHolder hold(&m_lock);
  if (!CCacheFileWriter::Open(path)) return false;
  if (m_thread.IsRunning()) return true;
  // Clears an earlier SetFinished, or the new thread would end the first time it found the queue
  // empty.
  m_finished = 0;
  {
    CAutoLock queue(&m_queueLock);
    m_accepting = true;
  }
  if (!m_thread.StartThread(&CFrameCacheFileWriter::WriterThreadProc, this)) {
    CAutoLock queue(&m_queueLock);
    m_accepting = false;
    return false;
  }
  return true;
}

bool CFrameCacheFileWriter::Close() {
  {
    CAutoLock queue(&m_queueLock);
    m_accepting = false;  // what is queued now is written before the file closes
  }
  m_queuedEvent.Set();  // an idle thread looks at its stop event now
  // The file lock must not be held here: the thread needs it to write the queue and would be
  // blocked for the whole stop wait.
  if (m_thread.IsRunning()) m_thread.StopThread(kStopWaitMs);
  CacheLockHolder hold(&m_lock);
  if (!IsOpen()) return false;
  return CBufferCacheFileWriter::Close();
}

bool CFrameCacheFileWriter::Flush() {
  CacheLockHolder hold(&m_lock);
  while (WriteQueuedFrames(64)) {
  }
  return CBufferCacheFileWriter::Flush();
}

bool CFrameCacheFileWriter::WriteFrame(const void* payload, uint32_t length, uint32_t kind,
                                       uint64_t timestamp) {
  // The sum is made in 64 bits so that a length near 4 GiB cannot wrap past the check; the largest
  // payload is 2097152 - 16 = 2097136 bytes.
  if (sizeof(FrameRecordHeader) + uint64_t{length} > kBufferSize) {
    GetFileLogger()->WriteLog(2, "CFrameCacheFileWriter::WriteFrame: frame too large, dropped (kind=%u, length=%u)",
                              kind, length);
    return false;
  }
  const FrameRecordHeader header{kind, length, timestamp};
  std::vector<uint8_t> record(sizeof header + length);
  memcpy(record.data(), &header, sizeof header);
  if (length != 0) memcpy(record.data() + sizeof header, payload, length);
  return QueueFrame(std::move(record));
}

void CFrameCacheFileWriter::SetProgressCallback(void* context, FrameProgressCallback callback) {
  CacheLockHolder hold(&m_lock);
  m_progressContext = context;
  m_progress = callback;
}

bool CFrameCacheFileWriter::QueueFrame(std::vector<uint8_t>&& record) {
  bool over;
  {
    CAutoLock queue(&m_queueLock);
    if (!m_accepting) return false;
    if (m_queue.empty()) m_queuedEvent.Set();
    m_queued += record.size();
    m_queue.push_back(std::move(record));
    // Only noted here and acted on after the queue lock is released, because WriteQueuedFrames
    // takes the file lock first.
    over = m_queued > kQueueLimit;
  }
  // The disk is slower than playback: help the writer thread instead of growing the queue.
  if (over) WriteQueuedFrames(2);
  return true;
}

bool CFrameCacheFileWriter::PopFrame(std::vector<uint8_t>* record) {
  CAutoLock queue(&m_queueLock);
  if (m_queue.empty()) return false;
  *record = std::move(m_queue.front());
  m_queue.pop_front();
  m_queued -= record->size();
  return true;
}

bool CFrameCacheFileWriter::WriteQueuedFrames(int n) {
  bool took = false;
  std::vector<uint8_t> record;
  for (int i = 0; i < n; ++i) {
    CacheLockHolder hold(&m_lock);
    // The open check comes first, so a closed file leaves its records in the queue.
    if (!IsOpen() || !PopFrame(&record)) break;
    memcpy(&m_last, record.data(), sizeof m_last);
    WriteRecord(record);
    // Means taken, not written: a failed write is logged and the loop in Flush still moves on.
    took = true;
  }
  return took;
}

void CFrameCacheFileWriter::WriteRecord(const std::vector<uint8_t>& record) {
  const uint64_t before = m_count;
  if (!CBufferCacheFileWriter::Write(record.data(), static_cast<uint32_t>(record.size()), nullptr)) {
    GetFileLogger()->WriteLog(2, "CFrameCacheFileWriter::WriteRecord: record of %zu bytes not written, kind=%u",
                              record.size(), m_last.kind);
    return;
  }
  // The buffer went out to the file; the position is reported only once it is on disk,
  // with one sync a second at most.
  const bool wroteOut = m_count < before + record.size();
  if (wroteOut && (m_lastSyncTick == 0 || xIsTickElapsed(m_lastSyncTick, int64_t{kSyncPeriodMs}))) {
    // The base version by name: this class's Flush would drain the queue from inside the write of
    // one record.
    CBufferCacheFileWriter::Flush();
  }
}

void CFrameCacheFileWriter::OnFlushed() {
  m_lastSyncTick = xGetTickCount64();
  if (m_progress == nullptr) return;
  uint64_t position = 0;
  if (CBufferCacheFileWriter::Tell(&position)) m_progress(m_progressContext, position, &m_last);
}

uint32_t CFrameCacheFileWriter::WriterThreadProc(void* context) {
  static_cast<CFrameCacheFileWriter*>(context)->WriterLoop();
  return 0;
}

void CFrameCacheFileWriter::WriterLoop() {
  // A stop can leave records in the queue; the Flush after the loop writes them.
  while (!m_thread.WaitForStop(0)) {
    if (WriteQueuedFrames(1)) continue;
    if (m_finished != 0) break;
    m_queuedEvent.Reset();
    if (WriteQueuedFrames(1)) continue;  // queued between the first look and the reset
    m_queuedEvent.Wait(kIdleMs);
  }
  Flush();
}

bool CFrameCacheFileReader::ReadFrame(FrameRecordHeader* header, void* payload, uint32_t payloadSize,
                                      FrameReadResult* result) {
  FrameReadResult ignored;
  FrameReadResult& r = result != nullptr ? *result : ignored;
  CacheLockHolder hold(&m_lock);
  for (uint32_t waited = 0;; waited += kPayloadRetryUs / 1000) {
    r = FrameReadResult::kClosed;
    if (m_fd < 0) return false;
    r = FrameReadResult::kNotYet;
    if (!Fill(sizeof(FrameRecordHeader))) return false;
    FrameRecordHeader h;
    memcpy(&h, Available(), sizeof h);
    const uint64_t total = sizeof h + uint64_t{h.length};
    if (h.length > payloadSize || total > m_capacity) {
      r = FrameReadResult::kBadFormat;
      return false;
    }
    if (Fill(total)) {
      *header = h;
      if (h.length != 0) memcpy(payload, Available() + sizeof h, h.length);
      Consume(total);
      r = FrameReadResult::kFrame;
      return true;
    }
    // Passes run at 0, 100, ... 1000 ms of sleep: eleven tries and ten sleeps, then kNotYet with
    // nothing consumed.
    if (waited >= kPayloadWaitMs) return false;
    // Sleep without the lock, so that Close and other callers are not held up; the header
    // is read again afterwards.
    m_lock.Unlock();
    usleep(kPayloadRetryUs);
    m_lock.Lock();
  }
}
