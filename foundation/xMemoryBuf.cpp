/*
 * Keeps a byte queue in equal-sized blocks, so growing it never moves stored data. Write appends
 * at m_nWritePos and Read takes from m_nReadPos, both counted from the first slot, with read never
 * past write and write never past the slots' total size. Blocks that have been read can go to
 * m_free, from which GetFreeBlock serves before allocating. A released block may leave a null
 * slot, which readers, writers and searches each handle. Dropping front slots lowers both
 * positions, so an offset kept from an earlier Find no longer fits afterwards.
 */
#include "foundation/xMemoryBuf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

unsigned char* NewBlock(uint64_t size) { return new (std::nothrow) unsigned char[size]; }

}  // namespace

xMemoryBuf::xMemoryBuf(uint64_t blockSize, bool firstBlock)
    : m_nBlockSize(std::clamp(blockSize, kMinBlockSize, kMaxBlockSize)) {
  if (firstBlock) {
    unsigned char* b = GetFreeBlock();
    if (b != nullptr) {
      std::memset(b, 0, m_nBlockSize);
      // Without a slot the block has no owner, so it is freed here; the buffer starts empty and
      // Reserve tries again later.
      if (!AppendSlot(b)) delete[] b;
    }
  }
}

xMemoryBuf::~xMemoryBuf() { Free(); }

// Turns a failed growth of the slot list into false; the block then still belongs to the caller.
bool xMemoryBuf::AppendSlot(unsigned char* block) {
  try {
    m_slots.push_back(block);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

unsigned char* xMemoryBuf::GetFreeBlock() {
  if (!m_free.empty()) {
    // A recycled block still holds old bytes, so callers clear it before use.
    unsigned char* b = m_free.front();
    m_free.pop_front();
    return b;
  }
  return NewBlock(m_nBlockSize);
}

void xMemoryBuf::PutFreeBlock(unsigned char* block) {
  if (block == nullptr) return;
  try {
    m_free.push_back(block);
  } catch (const std::bad_alloc&) {
    // The block is owned here from the call on, so it is freed when the list cannot take it.
    delete[] block;
  }
}

unsigned char* xMemoryBuf::GetFirstBlock() const {
  for (unsigned char* b : m_slots)
    if (b != nullptr) return b;
  return nullptr;
}

bool xMemoryBuf::Reserve(int n) {
  if (n <= 0) return true;
  uint64_t have = m_nBlockSize * m_slots.size();
  uint64_t want = m_nWritePos + static_cast<uint64_t>(n);
  if (want <= have) return true;
  // Rounds up: if blocks were 1024 bytes, with one slot, write position 1000 and n = 100, 76 bytes
  // are lacking and one block is added.
  uint64_t blocks = (want - have + m_nBlockSize - 1) / m_nBlockSize;
  int failures = 0;
  while (blocks > 0) {
    unsigned char* b = GetFreeBlock();
    if (b != nullptr && !AppendSlot(b)) {
      PutFreeBlock(b);
      b = nullptr;
    }
    if (b == nullptr) {
      // Failures add up over the whole call. Blocks already appended stay, and the write position
      // has not moved.
      if (++failures >= 6) return false;
      continue;
    }
    std::memset(b, 0, m_nBlockSize);
    --blocks;
  }
  return true;
}

bool xMemoryBuf::FillSlot(size_t slot, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    unsigned char* b = GetFreeBlock();
    if (b != nullptr) {
      std::memset(b, 0, m_nBlockSize);
      m_slots[slot] = b;
      return true;
    }
  }
  return false;
}

int xMemoryBuf::Write(const void* src, int n) {
  if (n <= 0 || src == nullptr || !Reserve(n)) return 0;
  const unsigned char* from = static_cast<const unsigned char*>(src);
  uint64_t pos = m_nWritePos;
  uint64_t left = static_cast<uint64_t>(n);
  while (left > 0) {
    size_t slot = pos / m_nBlockSize;
    uint64_t off = pos % m_nBlockSize;
    // Reserve counts null slots as room, so a slot emptied by an earlier read gets its block here.
    // On -1 the write position is unchanged, and bytes copied so far stay outside the stored data.
    if (m_slots[slot] == nullptr && !FillSlot(slot, 3)) return -1;
    uint64_t step = std::min(m_nBlockSize - off, left);
    std::memcpy(m_slots[slot] + off, from, step);
    from += step;
    pos += step;
    left -= step;
    // A filled block: start the next one clean, whatever a rewind left in it.
    if (off + step == m_nBlockSize && left > 0 && slot + 1 < m_slots.size() &&
        m_slots[slot + 1] != nullptr)
      std::memset(m_slots[slot + 1], 0, m_nBlockSize);
  }
  m_nWritePos = pos;
  return n;
}

int xMemoryBuf::ReadAt(uint64_t& pos, void* dst, int n, bool release, bool advance) {
  if (n <= 0 || dst == nullptr || pos >= m_nWritePos) return 0;
  uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(n), m_nWritePos - pos);
  unsigned char* to = static_cast<unsigned char*>(dst);
  uint64_t p = pos;
  uint64_t left = want;
  bool released = false;
  while (left > 0) {
    size_t slot = p / m_nBlockSize;
    uint64_t off = p % m_nBlockSize;
    uint64_t step = std::min(m_nBlockSize - off, left);
    if (m_slots[slot] != nullptr)
      std::memcpy(to, m_slots[slot] + off, step);
    else
      std::memset(to, 0, step);  // a released block holds nothing to give
    to += step;
    p += step;
    left -= step;
    // Reaching a block's end means all of it lies behind the reader. Without advance it would be
    // read again, so it is kept.
    if (off + step == m_nBlockSize && release && advance && m_slots[slot] != nullptr) {
      PutFreeBlock(m_slots[slot]);
      m_slots[slot] = nullptr;
      released = true;
    }
  }
  if (advance) {
    // Stored before Compact, which lowers m_nReadPos through the same reference. If blocks were
    // 1024 bytes, a releasing read of 2500 out of 3000 bytes drops two slots and leaves read at
    // 452 and write at 952.
    pos = p;
    if (released) Compact();
  }
  return static_cast<int>(want);
}

int xMemoryBuf::Read(void* dst, int n, bool release) {
  return ReadAt(m_nReadPos, dst, n, release, true);
}

const unsigned char* xMemoryBuf::GetReadBuffer(int& count) {
  uint64_t unread = m_nWritePos - m_nReadPos;
  if (unread > static_cast<uint64_t>(INT32_MAX)) unread = INT32_MAX;
  count = static_cast<int>(unread);
  if (count < 1) return nullptr;
  // The scratch block only grows and is reused, so a returned pointer holds its bytes until the
  // next call that fills it, or Free.
  if (m_nScratchSize < unread) {
    delete[] m_pScratch;
    m_pScratch = new (std::nothrow) unsigned char[unread];
    m_nScratchSize = unread;
  }
  if (m_pScratch == nullptr) return nullptr;
  // This consumes the bytes but keeps their blocks; when the scratch block is null, they stay
  // unread.
  Read(m_pScratch, count, false);
  return m_pScratch;
}

uint64_t xMemoryBuf::Skip(int n) {
  if (n > 0) m_nReadPos += static_cast<uint64_t>(n);
  if (m_nReadPos < m_nWritePos) return m_nReadPos;
  // Once everything is skipped, both positions rewind so that the blocks are filled again from the
  // front.
  m_nReadPos = m_nWritePos = 0;
  return 0;
}

bool xMemoryBuf::FindRange(int64_t stored, int64_t readPos, int len, int64_t start,
                           int64_t end, int64_t& lo, int64_t& hi) {
  // Both bounds are inclusive and limit the whole match: with 10 bytes stored, read position 2,
  // len 3, start 4 and end 8, lo is 4 and hi is 6. A negative end means the end of the data, and a
  // start before the read position is raised to it.
  if (len <= 0) return false;
  int64_t last = std::max<int64_t>(stored - 1, 0);
  if (end >= 0 && end < last) last = end;
  // A match never reaches past the stored data.
  hi = std::min(last, stored - 1) - len + 1;
  lo = (readPos < start && start >= 0) ? start : readPos;
  return lo <= hi;
}

bool xMemoryBuf::Matches(uint64_t pos, const unsigned char* pattern, int len,
                         unsigned char* tmp) const {
  size_t slot = pos / m_nBlockSize;
  uint64_t off = pos % m_nBlockSize;
  if (off + static_cast<uint64_t>(len) <= m_nBlockSize) {
    const unsigned char* b = m_slots[slot];
    // A released block matches nothing, not even a pattern of zeros, although ReadAt gives zeros
    // for it.
    return b != nullptr && std::memcmp(b + off, pattern, len) == 0;
  }
  // Straddles a block edge: gather the candidate first.
  uint64_t p = pos;
  unsigned char* to = tmp;
  uint64_t left = static_cast<uint64_t>(len);
  while (left > 0) {
    slot = p / m_nBlockSize;
    off = p % m_nBlockSize;
    const unsigned char* b = m_slots[slot];
    if (b == nullptr) return false;
    uint64_t step = std::min(m_nBlockSize - off, left);
    std::memcpy(to, b + off, step);
    to += step;
    p += step;
    left -= step;
  }
  return std::memcmp(tmp, pattern, len) == 0;
}

int64_t xMemoryBuf::Search(const void* pattern, int len, int64_t start, int64_t end,
                           bool reverse) const {
  int64_t lo, hi;
  if (pattern == nullptr || !FindRange(static_cast<int64_t>(m_nWritePos),
                                       static_cast<int64_t>(m_nReadPos), len, start, end, lo, hi))
    return -1;
  // One work area serves all candidates that cross a block edge.
  std::unique_ptr<unsigned char[]> tmp(new (std::nothrow) unsigned char[2 * len]);
  if (!tmp) return -1;
  auto pat = static_cast<const unsigned char*>(pattern);
  for (int64_t i = 0; i <= hi - lo; ++i) {
    int64_t c = reverse ? hi - i : lo + i;
    if (Matches(static_cast<uint64_t>(c), pat, len, tmp.get())) return c;
  }
  return -1;
}

int64_t xMemoryBuf::Find(const void* pattern, int len, int64_t start, int64_t end) const {
  return Search(pattern, len, start, end, false);
}

int64_t xMemoryBuf::FindReverse(const void* pattern, int len, int64_t start,
                                int64_t end) const {
  return Search(pattern, len, start, end, true);
}

void xMemoryBuf::Reset() {
  m_nWritePos = m_nReadPos = 0;
  for (unsigned char* b : m_slots)
    if (b != nullptr) std::memset(b, 0, m_nBlockSize);
}

// Positions count from the first slot, so both move down with it.
void xMemoryBuf::DropFrontSlot() {
  // Removes only the pointer, so the caller must already have passed on or released the block.
  m_slots.pop_front();
  m_nWritePos = m_nWritePos >= m_nBlockSize ? m_nWritePos - m_nBlockSize : 0;
  m_nReadPos = m_nReadPos >= m_nBlockSize ? m_nReadPos - m_nBlockSize : 0;
}

// Stops at the first block still held; null slots behind it stay, because positions count them.
void xMemoryBuf::Compact() {
  while (!m_slots.empty() && m_slots.front() == nullptr) DropFrontSlot();
}

void xMemoryBuf::SetReadPos(uint64_t pos, bool release) {
  m_nReadPos = std::min(pos, m_nWritePos);
  if (!release) return;
  // The number of whole blocks before the position is fixed before the loop, since each drop
  // lowers m_nReadPos. Null slots pass through PutFreeBlock without effect.
  for (uint64_t k = m_nReadPos / m_nBlockSize; k > 0 && !m_slots.empty(); --k) {
    PutFreeBlock(m_slots.front());
    DropFrontSlot();
  }
}

void xMemoryBuf::SetWritePos(uint64_t pos) {
  // The clamp needs its lower bound not to exceed the upper one, which holds because the read
  // position never passes the slots' total size.
  m_nWritePos = std::clamp(pos, m_nReadPos, m_nBlockSize * m_slots.size());
}

// Leaves an empty buffer that can be written again, as Reserve then allocates new blocks.
void xMemoryBuf::Free() {
  for (unsigned char* b : m_free) delete[] b;
  m_free.clear();
  for (unsigned char* b : m_slots) delete[] b;
  m_slots.clear();
  m_slots.shrink_to_fit();
  m_nWritePos = m_nReadPos = 0;
  delete[] m_pScratch;
  m_pScratch = nullptr;
  m_nScratchSize = 0;
}
