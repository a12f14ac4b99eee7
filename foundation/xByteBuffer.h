// A growable byte buffer: one contiguous array, or paged over the blocks of an xMemoryBuf.
// Not locked: one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/xMemoryBuf.h"

class xByteBuffer {
 public:
  // Contiguous: size is the first array and the grow step (0 or less: 1024).
  // Paged: size is the block size.
  explicit xByteBuffer(int size = 1024, bool paged = false);
  xByteBuffer(const xByteBuffer&) = delete;
  xByteBuffer& operator=(const xByteBuffer&) = delete;
  virtual ~xByteBuffer();

  int Reserve(int n);  // 1: room is there; contiguous -1 / paged 0: allocation failed
  int Write(const void* src, int n);
  int WriteBytes(const void* src, int n) { return Write(src, n); }
  int WriteString(const std::string& s);
  int WriteInt8(int8_t v) { return Write(&v, 1); }
  int WriteUInt8(uint8_t v) { return Write(&v, 1); }
  int WriteInt16(int16_t v);
  int WriteInt32(int32_t v);
  int WriteInt64(int64_t v);

  int Read(void* dst, int n, bool release = false);
  // Contiguous: the unread bytes in place, nothing consumed. Paged: a copy, consumed.
  const unsigned char* GetReadBuffer(int& count);
  int Skip(int n);
  int Find(const void* pattern, int len, int start = -1, int end = -1) const {
    return Search(pattern, len, start, end, false);
  }
  int FindReverse(const void* pattern, int len, int start = -1, int end = -1) const {
    return Search(pattern, len, start, end, true);
  }
  void Reset();
  void Free();
  int GetDataSize() const;

  void SaveWritePos();
  void RestoreWritePos();
  void SaveReadPos();
  void RestoreReadPos();

  // Typed reads (contiguous mode). With fewer bytes unread than the value needs, or in
  // paged mode, they take nothing and give 0 (ReadBytes: 0 bytes).
  uint8_t ReadByte();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  int64_t ReadInt64();
  int ReadBytes(void* dst, int n);
  // Moves the read position, kept within the stored data.
  void AddReadPos(int n);

  static uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
  static uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
  static uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

  bool IsPaged() const { return m_bPaged; }
  int GetCapacity() const { return m_nCapacity; }
  int GetGrowStep() const { return m_nGrowStep; }
  xMemoryBuf& GetMemoryBuf() { return m_memBuf; }

 private:
  int Search(const void* pattern, int len, int start, int end, bool reverse) const;
  template <class T>
  T Ordered(T v) const;
  template <class T>
  int WriteValue(T v);
  template <class T>
  T ReadValue();

  unsigned char* m_pData = nullptr;
  int m_nCapacity = 0;
  int m_nLength = 0;
  int m_nReadPos = 0;
  int m_nGrowStep = 0;
  int64_t m_nSavedWritePos = 0;
  int64_t m_nSavedReadPos = 0;
  const bool m_bPaged;
  xMemoryBuf m_memBuf;
  bool m_bNativeOrder = false;  // false: typed values most significant byte first
};
