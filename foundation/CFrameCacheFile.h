// The frame cache file: records of frames that a partial download appends while the
// converter reads them back as the file grows. No file header; each record is a
// FrameRecordHeader (little-endian) followed by its payload.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/CBufferCacheFile.h"
#include "foundation/CMutexLock.h"
#include "foundation/CThreadBase.h"
#include "platform/win/WinEvent.h"

struct FrameRecordHeader {
  uint32_t kind;       // the data type the recording library delivered
  uint32_t length;     // payload bytes
  uint64_t timestamp;  // as delivered
};
static_assert(sizeof(FrameRecordHeader) == 16, "frame record header layout");

// Called after every sync to disk with the file's length and the last record written, on the
// thread that flushed and with the file lock held; it must not call back into the writer.
typedef void (*FrameProgressCallback)(void* context, uint64_t position, const FrameRecordHeader* last);

// Producers queue whole records and return; a writer thread moves them into the 2 MiB
// buffer, which goes to the file whenever it is full and is synced at most once a second
// and at the end; the progress callback follows each sync.
class CFrameCacheFileWriter : public CBufferCacheFileWriter {
 public:
  static constexpr uint32_t kBufferSize = 0x200000;
  // Above this many queued bytes a producer writes two records itself.
  static constexpr uint64_t kQueueLimit = 0x400000;
  static constexpr uint32_t kStopWaitMs = 5000;
  // Least time between two syncs (and progress reports) while frames are written.
  static constexpr uint32_t kSyncPeriodMs = 1000;

  CFrameCacheFileWriter() : CBufferCacheFileWriter(kBufferSize) {}
  // Writes what is still queued and closes.
  ~CFrameCacheFileWriter() override;

  // Opens for appending and starts the writer thread.
  bool Open(const std::wstring& path) override;
  // Stops the writer thread, which writes every queued record and flushes, then closes.
  bool Close() override;
  // Writes every queued record, then flushes the buffer to disk.
  bool Flush() override;

  // Queues one record; false when not open, or when the record would not fit the buffer
  // (the frame is dropped and logged).
  bool WriteFrame(const void* payload, uint32_t length, uint32_t kind, uint64_t timestamp);
  // The writer thread ends once the queue is empty.
  void SetFinished() { m_finished = 1; }
  void SetProgressCallback(void* context, FrameProgressCallback callback);

 protected:
  void OnFlushed() override;

 private:
  static uint32_t WriterThreadProc(void* context);
  void WriterLoop();
  bool QueueFrame(std::vector<uint8_t>&& record);
  bool PopFrame(std::vector<uint8_t>* record);
  // Takes and writes up to n records, each as one step under the file lock, so that records
  // reach the file in queue order whichever thread writes them.
  bool WriteQueuedFrames(int n);
  void WriteRecord(const std::vector<uint8_t>& record);

  CMutexLock m_queueLock;  // inside the file lock, never around it
  std::deque<std::vector<uint8_t>> m_queue;
  uint64_t m_queued = 0;
  bool m_accepting = false;  // under the queue lock: frames are taken while open
  CThreadBase m_thread;
  // Set when a frame lands in an empty queue, so that an idle writer thread starts at once
  // instead of at the end of its 100 ms pause.
  WinEvent m_queuedEvent;
  void* m_progressContext = nullptr;
  FrameProgressCallback m_progress = nullptr;
  FrameRecordHeader m_last{};
  int64_t m_lastSyncTick = 0;  // under the file lock; 0: no sync yet
  std::atomic<int32_t> m_finished{0};
};

enum class FrameReadResult {
  kFrame,      // a whole record was read
  kNotYet,     // the record is not all there yet; nothing consumed
  kClosed,     // no file open, or it was closed during the wait
  kBadFormat,  // a length that the caller's buffer or any record cannot hold; nothing consumed
};

class CFrameCacheFileReader : public CBufferCacheFileReader {
 public:
  // How long ReadFrame waits for the rest of a record whose header is there.
  static constexpr uint32_t kPayloadWaitMs = 1000;

  CFrameCacheFileReader() : CBufferCacheFileReader(CFrameCacheFileWriter::kBufferSize) {}

  // Reads the next whole record: the header and a payload of at most payloadSize bytes. The
  // wait for a payload is bounded and does not hold the lock while it sleeps.
  bool ReadFrame(FrameRecordHeader* header, void* payload, uint32_t payloadSize,
                 FrameReadResult* result = nullptr);
};
