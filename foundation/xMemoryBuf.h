// A byte store over equal-sized blocks: grows by adding blocks, never copies what it holds,
// and recycles consumed blocks through a free list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class xMemoryBuf {
 public:
  static constexpr uint64_t kMinBlockSize = 1024;
  static constexpr uint64_t kMaxBlockSize = 10485760;

  // blockSize is clamped to kMinBlockSize..kMaxBlockSize; firstBlock adds one zeroed block.
  xMemoryBuf(uint64_t blockSize, bool firstBlock);
  xMemoryBuf(const xMemoryBuf&) = delete;
  xMemoryBuf& operator=(const xMemoryBuf&) = delete;
  virtual ~xMemoryBuf();

  // True when n more bytes fit behind the write position (blocks added as needed).
  bool Reserve(int n);
  // Bytes written; 0 when nothing fits, -1 when a missing block could not be had.
  int Write(const void* src, int n);
  int Read(void* dst, int n, bool release);
  // Copies from pos; with advance, pos moves on, and with release as well every block the
  // copy passes the end of goes to the free list.
  int ReadAt(uint64_t& pos, void* dst, int n, bool release, bool advance);
  // Copies every unread byte into the scratch area and consumes them; null when none.
  const unsigned char* GetReadBuffer(int& count);
  uint64_t Skip(int n);
  // Positions counted from the first slot; -1 when not found.
  int64_t Find(const void* pattern, int len, int64_t start, int64_t end) const;
  int64_t FindReverse(const void* pattern, int len, int64_t start, int64_t end) const;
  void Reset();
  void SetReadPos(uint64_t pos, bool release);
  void SetWritePos(uint64_t pos);
  void Compact();
  void Free();

  // Candidate range [lo, hi] of a search over stored bytes from readPos (both buffer kinds
  // share it); false when there is none.
  static bool FindRange(int64_t stored, int64_t readPos, int len, int64_t start, int64_t end,
                        int64_t& lo, int64_t& hi);

  unsigned char* GetFirstBlock() const;
  unsigned char* GetFreeBlock();
  void PutFreeBlock(unsigned char* block);

  uint64_t GetBlockSize() const { return m_nBlockSize; }
  uint64_t GetWritePos() const { return m_nWritePos; }
  uint64_t GetReadPos() const { return m_nReadPos; }
  uint64_t GetDataSize() const { return m_nWritePos - m_nReadPos; }
  size_t GetBlockCount() const { return m_slots.size(); }
  size_t GetFreeCount() const { return m_free.size(); }

 private:
  bool AppendSlot(unsigned char* block);
  void DropFrontSlot();
  bool FillSlot(size_t slot, int attempts);
  int64_t Search(const void* pattern, int len, int64_t start, int64_t end,
                 bool reverse) const;
  bool Matches(uint64_t pos, const unsigned char* pattern, int len, unsigned char* tmp) const;

  const uint64_t m_nBlockSize;
  std::deque<unsigned char*> m_slots;  // null: released, dropped at the next Compact
  std::deque<unsigned char*> m_free;
  uint64_t m_nWritePos = 0;
  uint64_t m_nReadPos = 0;
  uint64_t m_nScratchSize = 0;
  unsigned char* m_pScratch = nullptr;
};
