#include "foundation/xCrc.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(xCrc, CheckValuesArePinned) {
  // Stored in the database: these values must never change.
  EXPECT_EQ(xCrc32("abc", 3), 0x3A06543Eu);
  EXPECT_EQ(xCrc32("123456789", 9), 0x889A9615u);
  EXPECT_EQ(xCrc32(std::string("abc")), 0x3A06543Eu);
  EXPECT_EQ(xCrc32("", 0), 0u);
  EXPECT_EQ(xCrc32(std::string()), 0u);
  EXPECT_EQ(xCrc16("abc", 3), 0xCADBu);
  EXPECT_EQ(xCrc16("123456789", 9), 0xFEE8u);
  EXPECT_EQ(xCrc16("", 0), 0u);
  // Not the common CRC-32 (0x04C11DB7 gives 0x2C17398C over abc, MSB first, init 0).
  EXPECT_NE(xCrc32("abc", 3), 0x2C17398Cu);
}

TEST(xCrc, StringOverloadCoversEmbeddedNul) {
  std::string s("a\0b", 3);
  EXPECT_EQ(xCrc32(s), xCrc32(s.data(), 3));
  EXPECT_NE(xCrc32(s), xCrc32("a", 1));
}

TEST(xCrc, SameFromManyThreads) {
  std::vector<unsigned char> record(340);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 7);
  uint32_t want = xCrc32(record.data(), 340);
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) bad[t] += xCrc32(record.data(), 340) != want;
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

// The built tables are the ones the checksums use: with initial value 0, the checksum of one
// byte is its table entry.
TEST(xCrc, BuiltTablesAreTheFixedOnes) {
  const auto crc32 = xBuildCrc32Table();
  const auto crc16 = xBuildCrc16Table();
  for (int b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    EXPECT_EQ(crc32[b], xCrc32(&byte, 1)) << b;
    EXPECT_EQ(crc16[b], xCrc16(&byte, 1)) << b;
  }
  EXPECT_EQ(crc32[1], 0x04C10DB7u);
  EXPECT_EQ(crc16[1], 0x8005u);
  EXPECT_EQ(xBuildCrc32Table(), crc32);
}
