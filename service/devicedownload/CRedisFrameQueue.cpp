/*
 * Packs each frame into a preallocated buffer, appends it to one Redis list, and on the other side
 * pops it into a second buffer and splits it again. Pushers share their buffer under a lock;
 * popping takes none and so belongs to a single thread. Init has to run first, since pushes and
 * pops return false while the buffers are unsized.
 */
#include "service/devicedownload/CRedisFrameQueue.h"

#include <cstring>

#include "foundation/xRedisClientPool.h"

namespace {

// Shifting keeps the byte order the same on any host: 0x0102 in 4 bytes becomes 02 01 00 00.
void PutLe(uint8_t* to, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* from, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(from[i]) << (8 * i);
  return value;
}

}  // namespace

CRedisFrameQueue::CRedisFrameQueue(xRedisClientPool* pool, std::string key)
    : m_pool(pool), m_key(std::move(key)) {}

CRedisFrameQueue::~CRedisFrameQueue() { Clear(); }

void CRedisFrameQueue::Init() {
  {
    std::lock_guard<std::mutex> lock(m_pushLock);
    m_pushBuffer.assign(kBufferSize, 0);
  }
  m_popBuffer.assign(kBufferSize, 0);
  // Drops elements left in Redis under this key, which the new download would otherwise pop as its
  // own.
  Clear();
}

void CRedisFrameQueue::Clear() {
  if (m_pool) m_pool->DeleteKey(m_key);
  m_queuedBytes = 0;
}

bool CRedisFrameQueue::PushFrame(const RedisFrameHead& head, const void* payload) {
  // Summed in 64 bits so that a length near the 32-bit limit cannot wrap past the size test. The
  // largest payload that fits is 512000 - 16 = 511984 bytes.
  const int64_t total = static_cast<int64_t>(kHeadSize) + head.length;
  std::lock_guard<std::mutex> lock(m_pushLock);
  if (!m_pool || total > static_cast<int64_t>(m_pushBuffer.size())) return false;
  uint8_t* buf = m_pushBuffer.data();
  PutLe(buf, head.value, 4);
  PutLe(buf + 4, head.length, 4);
  PutLe(buf + 8, head.stamp, 8);
  if (head.length) std::memcpy(buf + kHeadSize, payload, head.length);
  if (m_pool->ListPushBackBin(m_key, buf, static_cast<int>(total)) <= 0) return false;
  m_queuedBytes += total;
  return true;
}

bool CRedisFrameQueue::PushFrameEx(const RedisFrameHead& head, const void* payload,
                                   int* reason) {
  if (reason) *reason = 0;
  return PushFrame(head, payload);
}

bool CRedisFrameQueue::PopFrameEx(RedisFrameHead* head, void* destination, int* length) {
  if (length) *length = 0;
  if (!m_pool || m_popBuffer.empty()) return false;
  const int got = m_pool->ListPop(m_key, m_popBuffer.data(), static_cast<int>(m_popBuffer.size()));
  if (got <= kHeadSize) return false;
  const uint8_t* buf = m_popBuffer.data();
  RedisFrameHead h;
  h.value = static_cast<uint32_t>(GetLe(buf, 4));
  h.length = static_cast<uint32_t>(GetLe(buf + 4, 4));
  h.stamp = GetLe(buf + 8, 8);
  // The size comes from what Redis returned, not from the length in the head: 1016 bytes received
  // make a payload of 1000.
  const int payload = got - kHeadSize;
  std::memcpy(destination, buf + kHeadSize, payload);
  // Head included, to match what PushFrame added.
  m_queuedBytes -= got;
  if (head) *head = h;
  if (length) *length = payload;
  return true;
}

bool CRedisFrameQueue::PopFrame(RedisFrameHead* head, void* destination) {
  return PopFrameEx(head, destination, nullptr);
}
