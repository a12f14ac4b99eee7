/*
 * Appends bytes at a write position and hands them out from a read position, either in one array
 * of its own or by passing the calls on to m_memBuf. In contiguous mode Write calls Reserve for
 * room and puts a zero byte behind the data. While the array exists, 0 <= m_nReadPos <= m_nLength
 * < m_nCapacity holds. Read and Skip set both positions back to 0 once everything is consumed,
 * while the typed readers only move forward.
 */
#include "foundation/xByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

xByteBuffer::xByteBuffer(int size, bool paged)
    : m_bPaged(paged), m_memBuf(static_cast<uint64_t>(static_cast<int64_t>(size)), paged) {
  if (paged) return;
  if (size <= 0) size = 1024;
  m_nGrowStep = size;
  // The trailing () zeroes the array, so an empty buffer already has its terminating zero.
  m_pData = new (std::nothrow) unsigned char[size]();
  if (m_pData != nullptr) m_nCapacity = size;  // else the first Write allocates
}

xByteBuffer::~xByteBuffer() { delete[] m_pData; }

// Example with capacity and step 1024 and 1000 bytes stored: 100 more need 1101, so the new size
// is 1000 + 100 + 1024 = 2124. For 5000 more the step rises to 5001 and stays there, giving 11001.
int xByteBuffer::Reserve(int n) {
  if (m_bPaged) return m_memBuf.Reserve(n) ? 1 : 0;
  if (n < 0) n = 0;
  // One byte more for the terminating zero behind the data.
  if (static_cast<int64_t>(m_nCapacity) >= int64_t{m_nLength} + n + 1) return 1;
  int64_t step = n > m_nGrowStep ? int64_t{n} + 1 : m_nGrowStep;
  // Added in 64 bits, so a size beyond int is refused with the old array untouched.
  int64_t size = int64_t{m_nLength} + n + step;
  if (size > INT32_MAX) return -1;
  unsigned char* grown = new (std::nothrow) unsigned char[size];
  if (grown == nullptr) return -1;
  m_nGrowStep = static_cast<int>(step);
  // The zero behind the data is not copied; Write sets it again after its append.
  if (m_pData != nullptr) std::memcpy(grown, m_pData, m_nLength);
  delete[] m_pData;
  m_pData = grown;
  m_nCapacity = static_cast<int>(size);
  return 1;
}

// Stores all n bytes or none. In contiguous mode src must not point into this buffer, since
// Reserve may free the array before the copy. n of 0 is allowed with a null src.
int xByteBuffer::Write(const void* src, int n) {
  if (m_bPaged) return m_memBuf.Write(src, n);
  if (n < 0 || (n > 0 && src == nullptr) || Reserve(n) <= 0) return 0;
  if (n > 0) std::memcpy(m_pData + m_nLength, src, n);
  m_pData[m_nLength + n] = 0;
  m_nLength += n;
  return n;
}

int xByteBuffer::WriteString(const std::string& s) {
  if (s.size() > static_cast<size_t>(INT32_MAX)) return 0;
  return Write(s.data(), static_cast<int>(s.size()));
}

// Swapping twice restores the value, so writing and reading share this function: an int32_t 1 is
// stored as 00 00 00 01.
template <class T>
T xByteBuffer::Ordered(T v) const {
  if (m_bNativeOrder) return v;
  if constexpr (sizeof(T) == 2) return static_cast<T>(Swap16(static_cast<uint16_t>(v)));
  if constexpr (sizeof(T) == 4) return static_cast<T>(Swap32(static_cast<uint32_t>(v)));
  if constexpr (sizeof(T) == 8) return static_cast<T>(Swap64(static_cast<uint64_t>(v)));
  return v;
}

template <class T>
int xByteBuffer::WriteValue(T v) {
  v = Ordered(v);
  return Write(&v, sizeof(T));
}

int xByteBuffer::WriteInt16(int16_t v) { return WriteValue(v); }
int xByteBuffer::WriteInt32(int32_t v) { return WriteValue(v); }
int xByteBuffer::WriteInt64(int64_t v) { return WriteValue(v); }

// May return fewer than n: with 2 bytes unread, a request for 5 gives 2 and empties the buffer.
// release matters in paged mode only.
int xByteBuffer::Read(void* dst, int n, bool release) {
  if (m_bPaged) return m_memBuf.Read(dst, n, release);
  if (n <= 0 || dst == nullptr || m_pData == nullptr) return 0;
  int k = std::min(n, m_nLength - m_nReadPos);
  std::memcpy(dst, m_pData + m_nReadPos, k);
  m_nReadPos += k;
  if (m_nReadPos >= m_nLength) m_nReadPos = m_nLength = 0;  // next write starts at the front
  return k;
}

const unsigned char* xByteBuffer::GetReadBuffer(int& count) {
  if (m_bPaged) return m_memBuf.GetReadBuffer(count);
  count = m_nLength - m_nReadPos;
  // This pointer is good until a later Write or Reserve replaces the array or Free deletes it.
  return m_pData == nullptr ? nullptr : m_pData + m_nReadPos;
}

// In contiguous mode returns the new read position, not the count skipped: at 3 of 10, Skip(4)
// gives 7, and a further Skip(9) gives 0 with the buffer emptied.
int xByteBuffer::Skip(int n) {
  if (m_bPaged) return static_cast<int>(m_memBuf.Skip(n));
  if (n > 0) m_nReadPos += std::min(n, m_nLength - m_nReadPos);
  if (m_nReadPos < m_nLength) return m_nReadPos;
  m_nReadPos = m_nLength = 0;
  return 0;
}

int xByteBuffer::Search(const void* pattern, int len, int start, int end, bool reverse) const {
  if (m_bPaged)
    return static_cast<int>(reverse ? m_memBuf.FindReverse(pattern, len, start, end)
                                    : m_memBuf.Find(pattern, len, start, end));
  int64_t lo, hi;
  if (pattern == nullptr || m_pData == nullptr ||
      !xMemoryBuf::FindRange(m_nLength, m_nReadPos, len, start, end, lo, hi))
    return -1;
  // One loop serves both directions: for lo 3 and hi 7 it tries 3 to 7, or 7 to 3 in reverse. The
  // contiguous result is an offset from the start of the array, not from the read position.
  for (int64_t i = 0; i <= hi - lo; ++i) {
    int64_t c = reverse ? hi - i : lo + i;
    if (std::memcmp(m_pData + c, pattern, len) == 0) return static_cast<int>(c);
  }
  return -1;
}

void xByteBuffer::Reset() {
  if (m_bPaged) {
    m_memBuf.Reset();
    return;
  }
  m_nLength = m_nReadPos = 0;
  if (m_pData != nullptr) m_pData[0] = 0;
}

void xByteBuffer::Free() {
  if (m_bPaged) {
    m_memBuf.Free();
    return;
  }
  // m_nGrowStep survives, so a later Write allocates afresh: 10 bytes with a step of 1024 give
  // 1034.
  delete[] m_pData;
  m_pData = nullptr;
  m_nCapacity = m_nLength = m_nReadPos = 0;
}

int xByteBuffer::GetDataSize() const {
  if (m_bPaged) return static_cast<int>(std::min<uint64_t>(m_memBuf.GetDataSize(), INT32_MAX));
  return m_nLength - m_nReadPos;
}

void xByteBuffer::SaveWritePos() {
  m_nSavedWritePos = m_bPaged ? static_cast<int64_t>(m_memBuf.GetWritePos()) : m_nLength;
}

void xByteBuffer::RestoreWritePos() {
  if (m_bPaged) {
    m_memBuf.SetWritePos(static_cast<uint64_t>(m_nSavedWritePos));
    return;
  }
  if (m_pData == nullptr) return;
  // Kept at or above the read position, and below the capacity so the zero still fits.
  m_nLength = static_cast<int>(std::clamp<int64_t>(m_nSavedWritePos, m_nReadPos, m_nCapacity - 1));
  m_pData[m_nLength] = 0;
}

void xByteBuffer::SaveReadPos() {
  m_nSavedReadPos = m_bPaged ? static_cast<int64_t>(m_memBuf.GetReadPos()) : m_nReadPos;
}

void xByteBuffer::RestoreReadPos() {
  if (m_bPaged) {
    m_memBuf.SetReadPos(static_cast<uint64_t>(m_nSavedReadPos), false);
    return;
  }
  m_nReadPos = static_cast<int>(std::clamp<int64_t>(m_nSavedReadPos, 0, m_nLength));
}

// ReadBytes takes all or nothing, so v is never half filled. A stored 0 looks the same as missing
// data; GetDataSize tells them apart beforehand.
template <class T>
T xByteBuffer::ReadValue() {
  T v{};
  if (ReadBytes(&v, sizeof(T)) != static_cast<int>(sizeof(T))) return T{};
  return Ordered(v);
}

uint8_t xByteBuffer::ReadByte() { return ReadValue<uint8_t>(); }
int16_t xByteBuffer::ReadInt16() { return ReadValue<int16_t>(); }
uint16_t xByteBuffer::ReadUInt16() { return ReadValue<uint16_t>(); }
int32_t xByteBuffer::ReadInt32() { return ReadValue<int32_t>(); }
uint32_t xByteBuffer::ReadUInt32() { return ReadValue<uint32_t>(); }
int64_t xByteBuffer::ReadInt64() { return ReadValue<int64_t>(); }

int xByteBuffer::ReadBytes(void* dst, int n) {
  // Checked here, unlike Read: the typed readers never run past the data or empty it.
  if (m_bPaged || n <= 0 || dst == nullptr || m_pData == nullptr ||
      n > m_nLength - m_nReadPos)
    return 0;
  std::memcpy(dst, m_pData + m_nReadPos, n);
  // Both positions stay even when the end is reached, so AddReadPos or RestoreReadPos can go back
  // over these bytes.
  m_nReadPos += n;
  return n;
}

void xByteBuffer::AddReadPos(int n) {
  if (m_bPaged) return;
  // The sum is made in 64 bits, so a large n is clamped and does not overflow.
  m_nReadPos = static_cast<int>(std::clamp<int64_t>(int64_t{m_nReadPos} + n, 0, m_nLength));
}
