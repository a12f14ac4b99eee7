/*
 * Keeps received bytes in one heap block, the valid ones being the first m_used of m_capacity.
 * Append, or PrepareAppend followed by CommitAppend, adds at the end once MakeRoom has found or
 * made the space. The peek and take calls cut their length to what is buffered, and Erase closes
 * the gap that a removal leaves.
 */
#include "foundation/xRingBuffer.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <new>

// The 1024 matches the initial m_capacity in the header; the two must change together.
xRingBuffer::xRingBuffer() : m_data(static_cast<unsigned char*>(calloc(1024, 1))) {
  if (!m_data) throw std::bad_alloc();
}

xRingBuffer::~xRingBuffer() { free(m_data); }

bool xRingBuffer::Reserve(uint32_t n) {
  // Past this test n is at least m_capacity, so the m_used bytes fit the new block; the block
  // never shrinks.
  if (n < m_capacity) return true;
  auto* block = static_cast<unsigned char*>(malloc(n ? n : 1));
  if (!block) return false;
  if (m_used) memcpy(block, m_data, m_used);
  free(m_data);
  m_data = block;
  m_capacity = n;
  return true;
}

bool xRingBuffer::MakeRoom(uint32_t n) {
  if (n > m_maxSize) return false;
  uint64_t target = uint64_t(m_used) + n;
  if (target <= m_capacity) return true;
  // With a maximum of 2000 and 1500 bytes used, adding 600 would make 2100, so the 1500 are
  // dropped and room for 2000 is reserved.
  if (target > m_maxSize) {
    m_used = 0;
    ++m_drops;
    target = m_maxSize;
  }
  return Reserve(uint32_t(target));
}

bool xRingBuffer::Append(const void* data, uint32_t n) {
  if (n == 0) return true;
  if (!MakeRoom(n)) return false;
  memcpy(m_data + m_used, data, n);
  m_used += n;
  return true;
}

// The pointer is good only until the block is next replaced, and the bytes written there count
// only after CommitAppend.
unsigned char* xRingBuffer::PrepareAppend(uint32_t n) {
  if (n == 0 || !MakeRoom(n)) return nullptr;
  return m_data + m_used;
}

void xRingBuffer::CommitAppend(uint32_t n) {
  if (uint64_t(m_used) + n <= m_capacity) m_used += n;
}

bool xRingBuffer::Read(void* dst, uint32_t n) {
  if (n > m_used) n = m_used;
  memcpy(dst, m_data, n);
  // Source and destination can overlap, which memcpy does not allow.
  memmove(m_data, m_data + n, m_used - n);
  m_used -= n;
  return true;
}

bool xRingBuffer::Peek(void* dst, uint32_t offset, uint32_t n) const {
  // An offset equal to m_used passes and copies nothing.
  if (offset > m_used) return false;
  if (n > m_used - offset) n = m_used - offset;
  memcpy(dst, m_data + offset, n);
  return true;
}

bool xRingBuffer::TakeBytes4(void* dst, uint32_t offset) {
  if (offset > m_used) return false;
  uint32_t n = m_used - offset < 4 ? m_used - offset : 4;
  memcpy(dst, m_data + offset, n);
  Erase(offset, n);
  return true;
}

bool xRingBuffer::Erase(uint32_t offset, uint32_t n) {
  // With 10 bytes used, Erase(2, 3) moves 5 bytes down and leaves 7; Erase(8, 5) just cuts the end
  // and leaves 8.
  if (uint64_t(offset) + n < m_used) {
    memmove(m_data + offset, m_data + offset + n, m_used - offset - n);
    m_used -= n;
  } else if (offset < m_used) {
    m_used = offset;
  }
  return true;
}

const unsigned char* xRingBuffer::Find(uint32_t offset, const void* pattern, uint32_t length, int* position) const {
  // The offset test comes before the subtraction, which would otherwise wrap around.
  if (!pattern || offset >= m_used || length == 0 || length > m_used - offset) return nullptr;
  const auto* p = static_cast<const unsigned char*>(pattern);
  for (uint32_t i = offset; i + length <= m_used; ++i) {
    if (m_data[i] == p[0] && memcmp(m_data + i, p, length) == 0) {
      // The position counts from the start of the buffer, not from offset.
      if (position) *position = int(i);
      return m_data + i;
    }
  }
  return nullptr;
}

const unsigned char* xRingBuffer::Find(uint32_t offset, const void* pattern, uint32_t length) const {
  return Find(offset, pattern, length, nullptr);
}

int xRingBuffer::FindPos(uint32_t offset, const void* pattern, uint32_t length) const {
  int pos = -1;
  return Find(offset, pattern, length, &pos) ? pos : -1;
}

int32_t xRingBuffer::PeekInt32(uint32_t offset, int32_t fallback, bool fromNetworkOrder) const {
  int32_t v = fallback;
  if (offset <= m_used) memcpy(&v, m_data + offset, m_used - offset < 4 ? m_used - offset : 4);
  return fromNetworkOrder ? int32_t(ntohl(uint32_t(v))) : v;
}

int16_t xRingBuffer::PeekInt16(uint32_t offset, int16_t fallback, bool fromNetworkOrder) const {
  int16_t v = fallback;
  if (offset <= m_used) memcpy(&v, m_data + offset, m_used - offset < 2 ? m_used - offset : 2);
  return fromNetworkOrder ? int16_t(ntohs(uint16_t(v))) : v;
}

int32_t xRingBuffer::TakeInt32(uint32_t offset, int32_t fallback, bool fromNetworkOrder) {
  int32_t v = PeekInt32(offset, fallback, fromNetworkOrder);
  // Erase comes after the peek because it moves later bytes over these.
  if (offset <= m_used) Erase(offset, m_used - offset < 4 ? m_used - offset : 4);
  return v;
}
