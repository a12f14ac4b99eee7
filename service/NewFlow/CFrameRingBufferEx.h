// A queue of frames (16-byte header, then the payload) in one paged byte buffer. The
// buffer's storage is taken on the first push, so an owner that never queues a frame holds
// none of it.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/xByteBuffer.h"
#include "foundation/xCriticalSection.h"

class CFrameRingBufferEx {
 public:
  static constexpr uint32_t kCapacity = 4613734;
  static constexpr uint32_t kHeaderSize = 16;
  // Largest payload taken and handed out: push and pop use the same bound, so a pushed
  // frame can always be popped.
  static constexpr uint32_t kMaxPayload = 0x400000;
  static constexpr int64_t kFreeLimit = 20971520;

  CFrameRingBufferEx();
  virtual ~CFrameRingBufferEx();
  CFrameRingBufferEx(const CFrameRingBufferEx&) = delete;
  CFrameRingBufferEx& operator=(const CFrameRingBufferEx&) = delete;

  void Reset(uint32_t frameLimit);
  void Clear();
  // Frees the byte buffer's storage (the pool calls it before deleting the object).
  void Release();

  // The header's second 32-bit field is the payload length.
  bool Push(const void* header, const void* payload);
  // The header's payload length is set to length1 + length2.
  bool Push(void* header, const void* part1, uint32_t length1, const void* part2, uint32_t length2);
  // A header that cannot be read, or a bad or missing payload, empties the whole buffer.
  bool Pop(void* header, void* payload);
  // As Pop, but a bad or missing payload leaves the frame queued; the length is reported
  // once the header was read (0 before).
  bool Pop(void* header, void* payload, uint32_t* length);

  int64_t GetUsedBytes();
  int64_t GetFreeBytes();
  int64_t GetQueuedBytes();
  uint32_t GetMaxRecord();
  uint32_t GetFrameLimit();
  void SetFrameLimit(uint32_t limit);
  uint32_t GetFrameCount();
  // True once the byte buffer's storage has been taken.
  bool HasStorage();

 private:
  static bool IsPayloadLength(uint32_t length) { return length != 0 && length <= kMaxPayload; }
  xByteBuffer* Buffer();
  // Writes the header and both parts as one record, or nothing.
  bool Store(const void* header, const void* part1, uint32_t length1, const void* part2, uint32_t length2);
  void EmptyLocked();

  int64_t m_nQueuedBytes = 0;
  const uint32_t m_nCapacity = kCapacity;
  uint32_t m_nMaxRecord = 10240;
  uint32_t m_nFrameLimit = 0;
  uint32_t m_nFrameCount = 0;
  xCriticalSection m_lock;
  std::unique_ptr<xByteBuffer> m_buffer;
};
