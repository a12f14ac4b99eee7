// The hand-over of one record download: the library's threads append each block as one
// element of a Redis list, the download's worker pops them into the file. An element is a
// 16-byte little-endian head (value, payload length, stamp) and the payload.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class xRedisClientPool;

struct RedisFrameHead {
  uint32_t value = 0;   // file offset of the block, or the frame type
  uint32_t length = 0;  // payload bytes
  uint64_t stamp = 0;   // 0, or the frame's timestamp
};

class CRedisFrameQueue {
 public:
  static constexpr int kHeadSize = 16;
  static constexpr int kBufferSize = 512000;

  // A null pool (no Redis connection) gives a queue that stores nothing.
  CRedisFrameQueue(xRedisClientPool* pool, std::string key);
  ~CRedisFrameQueue();
  CRedisFrameQueue(const CRedisFrameQueue&) = delete;
  CRedisFrameQueue& operator=(const CRedisFrameQueue&) = delete;

  void Init();
  void Clear();
  // False when Redis refused the element or it does not fit the push buffer.
  bool PushFrame(const RedisFrameHead& head, const void* payload);
  bool PushFrameEx(const RedisFrameHead& head, const void* payload, int* reason);
  // Destination holds at least kBufferSize bytes; false when no frame is queued.
  bool PopFrame(RedisFrameHead* head, void* destination);
  bool PopFrameEx(RedisFrameHead* head, void* destination, int* length);
  int64_t GetSize() const { return m_queuedBytes; }
  const std::string& GetKey() const { return m_key; }

 private:
  xRedisClientPool* const m_pool;
  const std::string m_key;
  // Pushes come from the library's threads, pops from the worker.
  std::atomic<int64_t> m_queuedBytes{0};
  std::mutex m_pushLock;
  std::vector<uint8_t> m_pushBuffer;  // under m_pushLock
  std::vector<uint8_t> m_popBuffer;   // the worker's alone
};
