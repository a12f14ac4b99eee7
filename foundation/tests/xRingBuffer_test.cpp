/*
 * Drives a byte buffer through its whole cycle: bytes are appended at the end, looked at or
 * searched by offset, and taken or erased from the front or the middle. Offsets count from the
 * first byte still held, so a removal shifts the positions of what follows it. The tests therefore
 * depend on their order of calls, as each step works on what the one before left behind. The last
 * test covers the size limit and the two-step append, where the caller writes into reserved space
 * and then commits it.
 */
#include "foundation/xRingBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(xRingBuffer, AppendGrowsToExactSize) {
  xRingBuffer b;
  std::vector<char> data(2000, 'a');
  ASSERT_TRUE(b.Append(data.data(), 2000));
  EXPECT_EQ(b.GetCapacity(), 2000u);
  EXPECT_EQ(b.GetLength(), 2000u);
  // A null source is accepted when the length is zero.
  EXPECT_TRUE(b.Append(nullptr, 0));
}

TEST(xRingBuffer, PeekAndTakeIntegers) {
  xRingBuffer b;
  const unsigned char bytes[] = {0, 0, 1, 2};
  b.Append(bytes, 4);
  // True reads the most significant byte first: 00 00 01 02 is 1 * 256 + 2 = 258. The 7 would come
  // back only if nothing could be read.
  EXPECT_EQ(b.PeekInt32(0, 7, true), 258);
  // One byte left at offset 3: it overwrites only the fallback's first byte.
  EXPECT_EQ(b.PeekInt16(3, 0, false), 0x0002);
  EXPECT_EQ(b.PeekInt16(3, int16_t(0x1100), false), 0x1102);
  EXPECT_EQ(b.PeekInt32(9, 7, false), 7);
  EXPECT_EQ(b.TakeInt32(0, 0, true), 258);
  EXPECT_EQ(b.GetLength(), 0u);
}

TEST(xRingBuffer, FindEraseReadTable) {
  xRingBuffer b;
  b.Append("0123456789", 10);
  EXPECT_EQ(b.FindPos(0, "345", 3), 3);
  // The match starts at 3, before the search offset of 4.
  EXPECT_EQ(b.FindPos(4, "345", 3), -1);
  EXPECT_EQ(b.FindPos(0, "89A", 3), -1);  // would end past the used bytes
  EXPECT_EQ(b.FindPos(10, "9", 1), -1);
  EXPECT_EQ(b.Find(0, nullptr, 1), nullptr);
  int pos = -1;
  EXPECT_NE(b.Find(0, "9", 1, &pos), nullptr);
  EXPECT_EQ(pos, 9);

  char four[4];
  // Four bytes leave from offset 2, and the rest closes up: "2345" comes out and "016789" remains.
  // Offset 7 then lies outside those six bytes and fails.
  ASSERT_TRUE(b.TakeBytes4(four, 2));
  EXPECT_EQ(std::string(four, 4), "2345");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength()), "016789");
  EXPECT_FALSE(b.TakeBytes4(four, 7));

  char out[3];
  ASSERT_TRUE(b.Read(out, 3));
  EXPECT_EQ(std::string(out, 3), "016");
  EXPECT_EQ(b.GetLength(), 3u);
  // A count past the end is cut to what is there: of three bytes, those from offset 2 on go and
  // two remain.
  b.Erase(2, 100);
  EXPECT_EQ(b.GetLength(), 2u);

  xRingBuffer c;
  c.Append("0123456789", 10);
  c.Erase(2, 100);
  EXPECT_EQ(c.GetLength(), 2u);
  c.Append("abcdef", 6);
  // The buffer holds "01abcdef"; erasing two bytes at offset 1 removes "1" and "a".
  c.Erase(1, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.GetData()), c.GetLength()), "0bcdef");
  EXPECT_FALSE(c.Peek(out, 7, 1));
  ASSERT_TRUE(c.Peek(out, 4, 3));  // only two bytes lie there
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_EQ(c.GetLength(), 6u);
}

TEST(xRingBuffer, OverMaximumDropsBufferedBytesAndCountsIt) {
  xRingBuffer b;
  b.SetMaxSize(2000);
  std::string first(1500, 'a'), second(600, 'b');
  ASSERT_TRUE(b.Append(first.data(), 1500));
  ASSERT_TRUE(b.Append(second.data(), 600));  // 2100 > 2000: the first 1500 are dropped
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength()), second);
  EXPECT_EQ(b.GetDropCount(), 1u);
  EXPECT_EQ(b.GetCapacity(), 2000u);
  std::string huge(2001, 'c');
  EXPECT_FALSE(b.Append(huge.data(), 2001));  // larger than the maximum
  EXPECT_EQ(b.GetLength(), 600u);
  unsigned char* p = b.PrepareAppend(4);
  ASSERT_NE(p, nullptr);
  memcpy(p, "WXYZ", 4);
  // The four bytes written through the pointer are counted in by this call, taking the length from
  // 600 to 604.
  b.CommitAppend(4);
  EXPECT_EQ(b.GetLength(), 604u);
  EXPECT_EQ(b.PrepareAppend(0), nullptr);
}

}  // namespace
