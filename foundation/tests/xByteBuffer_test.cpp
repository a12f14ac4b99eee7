/*
 * Checks the byte buffer in its two forms, one contiguous array or a row of equal blocks, chosen
 * by the second constructor argument. Most tests write known bytes, read them back and compare,
 * then look at sizes, positions and block counts. The block store xMemoryBuf is tested directly
 * for block edges, release and reuse, and through xByteBuffer for searching. At the end
 * RandomTraffic runs long mixed traffic against a deque that serves as the model.
 */
#include "foundation/xByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  // The values repeat after 251 bytes, which does not divide the block size of 1024, so
  // neighbouring blocks differ and a block read twice or out of order shows up. Seed 1 gives 1,
  // 132, 12 and so on.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131 + seed) % 251);
  return v;
}

TEST(xByteBuffer, ContiguousGrowth) {
  xByteBuffer zero(0, false);
  EXPECT_EQ(zero.GetCapacity(), 1024);
  std::vector<unsigned char> k(1024, 'k');
  EXPECT_EQ(zero.Write(k.data(), 1024), 1024);  // the terminator needs one byte more
  // 1024 bytes and the terminator need 1025, so the array has grown by 1024.
  EXPECT_EQ(zero.GetCapacity(), 2048);

  xByteBuffer big(1024, false);
  std::vector<unsigned char> data = Pattern(5000, 1);
  EXPECT_EQ(big.Write(data.data(), 5000), 5000);
  // A write larger than the grow step raises the step to its own size plus the terminator. The
  // capacity is then the 5000 data bytes plus one step of 5001.
  EXPECT_EQ(big.GetGrowStep(), 5001);
  EXPECT_EQ(big.GetCapacity(), 10001);
  int n = 0;
  const unsigned char* p = big.GetReadBuffer(n);
  ASSERT_EQ(n, 5000);
  EXPECT_EQ(std::memcmp(p, data.data(), 5000), 0);
  EXPECT_EQ(p[5000], 0);  // terminated
  EXPECT_EQ(big.GetDataSize(), 5000);  // contiguous GetReadBuffer consumes nothing

  // Too much for a 32-bit array: refused, buffer unchanged and still usable.
  EXPECT_EQ(big.Reserve(INT32_MAX), -1);
  EXPECT_EQ(big.GetDataSize(), 5000);
  EXPECT_EQ(big.Write("x", 1), 1);
}

TEST(xByteBuffer, ContiguousReadSkipAndEmpty) {
  xByteBuffer b(16, false);
  unsigned char out[32];
  EXPECT_EQ(b.Read(out, 8), 0);  // empty
  b.WriteString("hello world");
  EXPECT_EQ(b.Read(out, 5), 5);
  EXPECT_EQ(b.GetDataSize(), 6);
  EXPECT_EQ(b.Read(out, 100), 6);
  EXPECT_EQ(std::memcmp(out, " world", 6), 0);
  EXPECT_EQ(b.GetDataSize(), 0);
  b.WriteString("ab");  // starts at the front again
  int n = 0;
  // No length is passed to the string, so this relies on the zero kept behind the data.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetReadBuffer(n))), "ab");
  EXPECT_EQ(b.Skip(1), 1);
  // The result is 0 although one byte was still there and is dropped, so it does not tell how much
  // was lost.
  EXPECT_EQ(b.Skip(5), 0);  // past the end empties it
  EXPECT_EQ(b.GetDataSize(), 0);
}

TEST(xByteBuffer, FindBoundsTable) {
  xByteBuffer b(64, false);
  b.WriteString("abcdefghij");  // 10 bytes
  // start and end are offsets, with -1 for no bound. end is the last byte a match may use: "def"
  // lies at 3 to 5, so it is found with end 5 and not with end 4.
  struct Case {
    const char* pat;
    int start, end, forward, reverse;
  } cases[] = {
      {"hij", -1, -1, 7, 7},   // highest candidate is index 7
      {"abc", -1, -1, 0, 0},
      {"j", -1, -1, 9, 9},
      {"cde", 3, -1, -1, -1},  // starts after the match
      {"def", -1, 5, 3, 3},    // ends exactly at end
      {"def", -1, 4, -1, -1},  // would reach past end
      {"xyz", -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pat);
    int len = static_cast<int>(std::strlen(c.pat));
    EXPECT_EQ(b.Find(c.pat, len, c.start, c.end), c.forward);
    EXPECT_EQ(b.FindReverse(c.pat, len, c.start, c.end), c.reverse);
  }
  EXPECT_EQ(b.Find(nullptr, 3), -1);
  EXPECT_EQ(b.Find("a", 0), -1);
  // The terminating zero behind the data is no data.
  EXPECT_EQ(b.Find("j\0", 2), -1);
  xByteBuffer empty(16, false);
  EXPECT_EQ(empty.Find("\0", 1), -1);

  unsigned char skip[4];
  b.Read(skip, 4);  // the read position bounds the search from below
  EXPECT_EQ(b.Find("abc", 3), -1);
  // Offsets count from the start of the array, not from the read position: after four bytes read,
  // "efg" is still at 4, and the text appended next begins at 10.
  EXPECT_EQ(b.Find("efg", 3), 4);
  b.WriteString("abcabc");
  EXPECT_EQ(b.Find("abc", 3), 10);
  EXPECT_EQ(b.FindReverse("abc", 3), 13);
}

TEST(xByteBuffer, TypedValuesBigEndianAndChecked) {
  xByteBuffer b(16, false);
  b.WriteInt16(0x0102);
  b.WriteInt32(-2);
  b.WriteInt64(0x0102030405060708LL);
  b.WriteUInt8(0xFF);
  int n = 0;
  const unsigned char* p = b.GetReadBuffer(n);
  // 2 + 4 + 8 + 1 bytes, the most significant first in each value. -2 is FF FF FF FE at indexes 2
  // to 5, so the 64-bit value begins at 6.
  ASSERT_EQ(n, 15);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 2);
  EXPECT_EQ(p[2], 0xFF);
  EXPECT_EQ(p[5], 0xFE);
  EXPECT_EQ(p[6], 1);
  EXPECT_EQ(p[13], 8);
  EXPECT_EQ(b.ReadUInt16(), 0x0102);
  EXPECT_EQ(b.ReadInt32(), -2);
  EXPECT_EQ(b.ReadInt64(), 0x0102030405060708LL);
  EXPECT_EQ(b.GetDataSize(), 1);
  // Fewer bytes than the value: nothing taken, nothing read past the data.
  EXPECT_EQ(b.ReadInt32(), 0);
  EXPECT_EQ(b.ReadInt16(), 0);
  EXPECT_EQ(b.GetDataSize(), 1);
  unsigned char two[2];
  EXPECT_EQ(b.ReadBytes(two, 2), 0);
  EXPECT_EQ(b.ReadByte(), 0xFF);
  EXPECT_EQ(b.GetDataSize(), 0);
  b.AddReadPos(100);  // clamped
  EXPECT_EQ(b.GetDataSize(), 0);
  // Reading leaves the bytes in place, so moving back makes them unread again. The position stops
  // at 0, which brings back all 15 bytes.
  b.AddReadPos(-100);
  EXPECT_EQ(b.GetDataSize(), 15);

  EXPECT_EQ(xByteBuffer::Swap16(0x1234), 0x3412);
  EXPECT_EQ(xByteBuffer::Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(xByteBuffer::Swap64(0x0102030405060708ULL), 0x0807060504030201ULL);

  xByteBuffer paged(1024, true);
  paged.WriteInt32(7);
  EXPECT_EQ(paged.ReadInt32(), 0);  // typed reads are for the contiguous form
  // The refused read takes nothing, so the four written bytes are still counted.
  EXPECT_EQ(paged.GetDataSize(), 4);
}

TEST(xByteBuffer, SaveAndRestorePositions) {
  for (bool paged : {false, true}) {
    SCOPED_TRACE(paged ? "paged" : "contiguous");
    xByteBuffer b(1024, paged);
    std::vector<unsigned char> data = Pattern(3000, 2);
    ASSERT_EQ(b.Write(data.data(), 3000), 3000);
    // The mark must be set before the head is written, so that restoring goes from 3004 bytes back
    // to 3000. The body then gets a length its form refuses, INT32_MAX for the contiguous one and
    // -1 for the paged one.
    b.SaveWritePos();
    ASSERT_EQ(b.Write("head", 4), 4);
    // The record's body does not fit: give the whole record back.
    EXPECT_LE(b.Write(data.data(), paged ? -1 : INT32_MAX), 0);
    b.RestoreWritePos();
    EXPECT_EQ(b.GetDataSize(), 3000);

    unsigned char out[3000];
    b.SaveReadPos();
    ASSERT_EQ(b.Read(out, 1500), 1500);
    // The 1500 bytes read cross the first block edge, so in the paged form the first block must
    // still be held for the full read below to match.
    b.RestoreReadPos();
    EXPECT_EQ(b.GetDataSize(), 3000);
    ASSERT_EQ(b.Read(out, 3000), 3000);
    EXPECT_EQ(std::memcmp(out, data.data(), 3000), 0);
  }
}

TEST(xByteBuffer, FreeAndResetLeaveItUsable) {
  for (bool paged : {false, true}) {
    SCOPED_TRACE(paged ? "paged" : "contiguous");
    xByteBuffer b(1024, paged);
    std::vector<unsigned char> data = Pattern(2500, 3);
    b.Write(data.data(), 2500);
    b.Free();
    EXPECT_EQ(b.GetDataSize(), 0);
    ASSERT_EQ(b.Write(data.data(), 2500), 2500);
    b.Reset();
    EXPECT_EQ(b.GetDataSize(), 0);
    ASSERT_EQ(b.Write("xyz", 3), 3);
    unsigned char out[8];
    // Asking for 8 bytes and getting 3 shows that nothing of the earlier 2500 is left behind the
    // new data.
    ASSERT_EQ(b.Read(out, 8), 3);
    EXPECT_EQ(std::memcmp(out, "xyz", 3), 0);
  }
}

TEST(xMemoryBuf, BlockSizeClamped) {
  EXPECT_EQ(xMemoryBuf(100, false).GetBlockSize(), 1024u);
  EXPECT_EQ(xMemoryBuf(20000000, false).GetBlockSize(), 10485760u);
  // Block sizes are kept between 1024 and 10485760. As an unsigned value -5 is huge, so it ends at
  // the upper limit.
  EXPECT_EQ(xMemoryBuf(static_cast<uint64_t>(-5), false).GetBlockSize(), 10485760u);
  // The second argument decides whether the first block exists from the start; without it
  // GetFirstBlock gives null until then.
  xMemoryBuf first(4096, true);
  EXPECT_EQ(first.GetBlockCount(), 1u);
  EXPECT_NE(first.GetFirstBlock(), nullptr);
  EXPECT_EQ(xMemoryBuf(4096, false).GetFirstBlock(), nullptr);
}

TEST(xMemoryBuf, WritesAcrossBlockEdges) {
  xMemoryBuf m(1024, true);
  std::vector<unsigned char> one = Pattern(1024, 4);
  ASSERT_EQ(m.Write(one.data(), 1024), 1024);
  EXPECT_EQ(m.GetBlockCount(), 1u);  // exactly fills the first block
  EXPECT_EQ(std::memcmp(m.GetFirstBlock(), one.data(), 1024), 0);
  ASSERT_EQ(m.Write("z", 1), 1);
  EXPECT_EQ(m.GetBlockCount(), 2u);  // lands in a new block
  std::vector<unsigned char> span = Pattern(3000, 5);
  ASSERT_EQ(m.Write(span.data(), 3000), 3000);
  EXPECT_EQ(m.GetBlockCount(), 4u);  // 4025 bytes
  std::vector<unsigned char> out(4025);
  // The last argument is false, so the blocks stay in use after being read.
  ASSERT_EQ(m.Read(out.data(), 4025, false), 4025);
  EXPECT_EQ(std::memcmp(out.data(), one.data(), 1024), 0);
  EXPECT_EQ(out[1024], 'z');
  EXPECT_EQ(std::memcmp(out.data() + 1025, span.data(), 3000), 0);
  EXPECT_EQ(m.Write(nullptr, 5), 0);
  EXPECT_EQ(m.Write(span.data(), 0), 0);
}

TEST(xMemoryBuf, ReleasedBlocksAreReusedFirst) {
  xMemoryBuf m(1024, true);
  std::vector<unsigned char> data = Pattern(5000, 6);
  ASSERT_EQ(m.Write(data.data(), 5000), 5000);
  // 5000 bytes need five blocks of 1024, the last one partly filled.
  ASSERT_EQ(m.GetBlockCount(), 5u);
  std::vector<unsigned char> out(2500);
  ASSERT_EQ(m.Read(out.data(), 2500, true), 2500);
  EXPECT_EQ(std::memcmp(out.data(), data.data(), 2500), 0);
  EXPECT_EQ(m.GetFreeCount(), 2u);  // two whole blocks passed
  EXPECT_EQ(m.GetBlockCount(), 3u);
  // Positions count from the first block still in use, so releasing two blocks takes 2048 off
  // both: 2500 becomes 452 and 5000 becomes 2952. A position kept from before a release is no
  // longer valid.
  EXPECT_EQ(m.GetReadPos(), 2500u - 2048u);
  EXPECT_EQ(m.GetWritePos(), 5000u - 2048u);

  ASSERT_TRUE(m.Reserve(2000));  // 2952 + 2000 needs two more blocks: from the free list
  EXPECT_EQ(m.GetFreeCount(), 0u);
  EXPECT_EQ(m.GetBlockCount(), 5u);
  std::vector<unsigned char> more = Pattern(2000, 7);
  ASSERT_EQ(m.Write(more.data(), 2000), 2000);
  std::vector<unsigned char> rest(4500);
  // 2500 old bytes are unread and 2000 new ones follow. The reused blocks must therefore join
  // behind the old ones, or the order breaks.
  ASSERT_EQ(m.Read(rest.data(), 4500, true), 4500);
  EXPECT_EQ(std::memcmp(rest.data(), data.data() + 2500, 2500), 0);
  EXPECT_EQ(std::memcmp(rest.data() + 2500, more.data(), 2000), 0);

  // SetReadPos with release drops the whole blocks before the position.
  xMemoryBuf s(1024, true);
  s.Write(data.data(), 5000);
  s.SetReadPos(3000, true);
  EXPECT_EQ(s.GetFreeCount(), 2u);
  EXPECT_EQ(s.GetReadPos(), 3000u - 2048u);
  unsigned char b = 0;
  // Read after the release, since data byte 3000 now lies at position 952.
  uint64_t pos = s.GetReadPos();
  ASSERT_EQ(s.ReadAt(pos, &b, 1, false, false), 1);
  EXPECT_EQ(b, data[3000]);
  EXPECT_EQ(pos, s.GetReadPos());  // no advance
}

TEST(xMemoryBuf, GetReadBufferConsumes) {
  xByteBuffer b(1024, true);
  std::vector<unsigned char> data = Pattern(3000, 8);
  b.Write(data.data(), 3000);
  int n = 0;
  // The data spans three blocks, yet the caller gets it in one piece. Unlike the contiguous form,
  // this call takes the bytes out, so a second one gives null and length 0.
  const unsigned char* p = b.GetReadBuffer(n);
  ASSERT_EQ(n, 3000);
  EXPECT_EQ(std::memcmp(p, data.data(), 3000), 0);
  EXPECT_EQ(b.GetDataSize(), 0);
  EXPECT_EQ(b.GetReadBuffer(n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST(xMemoryBuf, FindAcrossBlockBoundary) {
  xByteBuffer b(1024, true);
  std::vector<unsigned char> fill(1022, '.');
  b.Write(fill.data(), 1022);
  b.WriteString("MARK");  // bytes 1022..1025 straddle the first block edge
  b.Write(fill.data(), 1022);
  b.WriteString("MARK");  // 2048..2051, second edge is at 2048
  b.Write(fill.data(), 10);
  EXPECT_EQ(b.Find("MARK", 4), 1022);
  EXPECT_EQ(b.FindReverse("MARK", 4), 2048);
  // One past the start of the first mark, so that one is skipped although three of its bytes lie
  // in range.
  EXPECT_EQ(b.Find("MARK", 4, 1023), 2048);
  EXPECT_EQ(b.FindReverse("MARK", 4, -1, 2050), 1022);  // second one would reach past end
  EXPECT_EQ(b.Find("MARKX", 5), -1);
  // The data ends at 1022 + 4 + 1022 + 4 + 10 = 2062, so this start lies behind all of it.
  EXPECT_EQ(b.Find("..", 2, 3051), -1);  // a candidate cannot run past the data
}

// Random writes and reads against a plain model, across many block edges.
void RandomTraffic(bool alwaysRelease) {
  // The fixed seed repeats the same traffic in every run, so a failing step can be reached again.
  std::mt19937 rng(12345);
  xByteBuffer b(1024, true);
  std::deque<unsigned char> model;
  unsigned counter = 0;
  for (int step = 0; step < 4000; ++step) {
    if (rng() % 2 == 0) {
      int n = static_cast<int>(rng() % 3000);
      std::vector<unsigned char> chunk(n);
      for (auto& c : chunk) c = static_cast<unsigned char>(counter++ * 7);
      // n can be 0; the write then returns 0, which still equals n.
      ASSERT_EQ(b.Write(chunk.data(), n), n);
      model.insert(model.end(), chunk.begin(), chunk.end());
    } else {
      int n = static_cast<int>(rng() % 3000);
      std::vector<unsigned char> out(n + 1);
      // In the mixed run about one read in four keeps its blocks. The extra random number is drawn
      // only there, so the two runs also take different steps.
      int got = b.Read(out.data(), n, alwaysRelease || rng() % 4 != 0);
      // A read larger than the content returns what there is, down to 0 for an empty buffer.
      ASSERT_EQ(got, std::min<int>(n, static_cast<int>(model.size())));
      for (int i = 0; i < got; ++i) {
        ASSERT_EQ(out[i], model.front()) << "step " << step;
        model.pop_front();
      }
    }
    ASSERT_EQ(b.GetDataSize(), static_cast<int>(model.size()));
    // Checked only in this mode, as reads without release may leave consumed blocks in use. With
    // 3000 unread bytes the limit is 2 + 2 = 4 blocks.
    if (alwaysRelease) {
      // Consumed blocks go back: only the unread bytes and one partial block stay.
      ASSERT_LE(b.GetMemoryBuf().GetBlockCount(), 2 + model.size() / 1024);
    }
  }
}

TEST(xMemoryBuf, MatchesModelWithReleasingReads) { RandomTraffic(true); }
TEST(xMemoryBuf, MatchesModelWithMixedReads) { RandomTraffic(false); }

}  // namespace
