// The writer of one record download: the library's threads hand each block to a Redis
// frame queue, the download's worker drains the queue into the local file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/CMutexLock.h"
#include "service/devicedownload/CRedisFrameQueue.h"
#include "service/devicedownload/DownSvrRecords.h"

class CRecordDownload;
struct DeviceDownloadContext;
typedef struct HOUNDKIT_DOG_TAG* HOUNDKIT_HANDLE;

class CDownloadBase {
 public:
  static constexpr int kDrainBufferSize = 512000;
  static constexpr int kPushAttempts = 10;

  explicit CDownloadBase(CRecordDownload* owner);
  virtual ~CDownloadBase();
  CDownloadBase(const CDownloadBase&) = delete;
  CDownloadBase& operator=(const CDownloadBase&) = delete;

  // Opens the local file; the offset the download starts from goes to *offset.
  virtual bool OpenRecWriter(int64_t* /*offset*/) { return false; }
  virtual bool CloseWriter() { return false; }
  // Drains the queue into the file: at the end (final) whatever is queued, else a burst
  // once enough is queued.
  virtual void WriteToFile(bool /*final*/, HOUNDKIT_HANDLE /*dog*/) {}
  virtual bool StartRecDown(int64_t /*offset*/) { return false; }
  virtual bool StopDown() { return false; }

  void Reset();
  void RestartSpeedWindow();
  void UpdateSpeed();
  int64_t GetWrittenBytes() const { return m_writtenBytes; }
  bool IsWriteError() const { return m_bWriteError; }
  bool IsDataError() const { return m_bDataError; }
  uint32_t GetSpeedKB() const { return m_speedKB; }
  CRedisFrameQueue& GetQueue() { return *m_queue; }

 protected:
  // Queues one block with up to ten attempts; after the tenth the download's data counts as
  // failed. `name` starts the log lines.
  void QueueBlock(const char* name, const RedisFrameHead& head, const void* data, bool ex);
  void AddWindowBytes(int length) { m_windowBytes += static_cast<uint32_t>(length); }
  const char* DevFile() const { return m_found.szFile; }

  std::atomic<int64_t> m_writtenBytes{0};
  std::atomic<bool> m_bWriteError{false};
  int64_t m_handle = 0;  // pullkit handle, 0 = none
  CRecordDownload* const m_owner;
  const DeviceDownloadContext& m_context;
  char m_szDevIDNO[40] = {};
  FoundFileRecord m_found{};  // the first 276 bytes of the owner's; uFileAttr stays 0
  std::vector<char> m_drain;
  std::unique_ptr<CRedisFrameQueue> m_queue;
  std::atomic<bool> m_bDataError{false};

 private:
  CMutexLock m_speedLock;
  int64_t m_windowStart = 0;             // under m_speedLock
  std::atomic<uint32_t> m_windowBytes{0};  // added by the library's threads
  std::atomic<uint32_t> m_speedKB{0};
};
