// A growable receive buffer with a maximum size; bytes are taken from its front or middle.
// Despite the name it is linear: removing from the front moves the rest down.
#pragma once

#include <cstdint>

#include "foundation/xObject.h"

class xRingBuffer : public xObject {
 public:
  xRingBuffer();
  ~xRingBuffer() override;
  xRingBuffer(const xRingBuffer&) = delete;
  xRingBuffer& operator=(const xRingBuffer&) = delete;

  bool Reserve(uint32_t n);
  // When the total would pass the maximum, what is buffered is dropped first.
  bool Append(const void* data, uint32_t n);
  unsigned char* PrepareAppend(uint32_t n);
  void CommitAppend(uint32_t n);
  bool Read(void* dst, uint32_t n);
  bool Peek(void* dst, uint32_t offset, uint32_t n) const;
  bool TakeBytes4(void* dst, uint32_t offset);
  bool Erase(uint32_t offset, uint32_t n);
  const unsigned char* Find(uint32_t offset, const void* pattern, uint32_t length) const;
  const unsigned char* Find(uint32_t offset, const void* pattern, uint32_t length, int* position) const;
  int FindPos(uint32_t offset, const void* pattern, uint32_t length) const;
  int32_t PeekInt32(uint32_t offset, int32_t fallback, bool fromNetworkOrder) const;
  int16_t PeekInt16(uint32_t offset, int16_t fallback, bool fromNetworkOrder) const;
  int32_t TakeInt32(uint32_t offset, int32_t fallback, bool fromNetworkOrder);
  int GetAt(uint32_t pos) const { return m_data[pos]; }

  uint32_t GetLength() const { return m_used; }
  uint32_t GetCapacity() const { return m_capacity; }
  uint32_t GetMaxSize() const { return m_maxSize; }
  void SetMaxSize(uint32_t n) { m_maxSize = n; }
  const unsigned char* GetData() const { return m_data; }
  // How many times Append or PrepareAppend dropped what was buffered to make room.
  uint32_t GetDropCount() const { return m_drops; }

 private:
  bool MakeRoom(uint32_t n);

  uint32_t m_initSize = 1024;
  uint32_t m_maxSize = 102400000;
  uint32_t m_capacity = 1024;
  uint32_t m_used = 0;
  unsigned char* m_data;
  uint32_t m_drops = 0;
};
