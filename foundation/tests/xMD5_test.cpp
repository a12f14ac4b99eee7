/*
 * Checks the MD5 and HMAC-MD5 functions against published vectors, and checks that data fed in
 * pieces or read from a file gives the same digest as data passed whole. The stepwise form calls
 * MD5Init, then MD5Update for each piece, then MD5Final, which yields 16 raw bytes; Hex turns
 * those into the lower-case text of the vectors. The text-producing functions write 32 digits and
 * a terminator, hence the 33-byte buffers.
 */
#include "foundation/xMD5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/TempFolder.h"

namespace {

// Pads each byte to two digits. The bytes must be unsigned: a signed 0xe0 would widen to ffffffe0
// and be cut to ff by the three-byte buffer.
std::string Hex(const unsigned char* d, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

TEST(MD5, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    char out[33];
    // The filler keeps a missing terminator from being hidden by a zero that happened to be in the
    // buffer.
    memset(out, 'x', sizeof out);
    xMD5String(out, c.text, int(strlen(c.text)));
    EXPECT_STREQ(out, c.digest) << '"' << c.text << '"';
  }
}

TEST(MD5, UpdateInPiecesEqualsWhole) {
  std::string data(1000, '\0');
  // The product wraps at 256 and 7 is odd, so the 1000 bytes contain all 256 values, zero
  // included.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  char whole[33];
  xMD5String(whole, data.data(), int(data.size()));
  // The steps surround the 64-byte MD5 block: 63 and 65 make pieces straddle block ends, 64 fits
  // exactly and 333 spans several blocks at once. The last piece is shorter where the step does
  // not divide 1000, as with 1000 - 3 * 333 = 1.
  for (uint32_t step : {1u, 63u, 64u, 65u, 333u}) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (size_t off = 0; off < data.size(); off += step) {
      uint32_t n = uint32_t(std::min<size_t>(step, data.size() - off));
      MD5Update(&ctx, reinterpret_cast<const unsigned char*>(data.data()) + off, n);
    }
    unsigned char d[16];
    MD5Final(d, &ctx);
    EXPECT_EQ(Hex(d, 16), whole) << "step " << step;
  }
}

TEST(HmacMD5, Rfc2202Vectors) {
  // The strings carry their own length, so keys and data are passed by count and control bytes
  // need no special care.
  struct Case {
    std::string key, data;
    const char* mac;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19"),
       std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& c : cases) {
    unsigned char out[16];
    xHmacMD5(c.data.data(), int(c.data.size()), c.key.data(), int(c.key.size()), out);
    EXPECT_EQ(Hex(out, 16), c.mac) << c.data;
  }
}

TEST(HmacMD5, LongKeyEqualsItsDigest) {
  // One byte more than the 64-byte block. HMAC replaces such a key by its digest, so the long key
  // and its 16-byte digest must give the same result.
  std::string key(65, 'k');
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(key.data()), 65);
  unsigned char keyDigest[16];
  MD5Final(keyDigest, &ctx);
  unsigned char a[16], b[16];
  xHmacMD5("data", 4, key.data(), 65, a);
  xHmacMD5("data", 4, keyDigest, 16, b);
  EXPECT_EQ(Hex(a, 16), Hex(b, 16));
}

class HmacMD5File : public ::testing::Test {
 protected:
  // Widens byte by byte, which is only right for ASCII paths.
  std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  TempFolder dir_;
};

TEST_F(HmacMD5File, FileDigestIsUpperCaseMacOfContent) {
  std::string path = dir_.Path() + "full";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  // Same key and data as the Jefe vector above, so the digest differs only in letter case. fputs
  // adds no line end, which would have changed it.
  fputs("what do ya want for nothing?", f);
  fclose(f);
  char out[33];
  ASSERT_TRUE(xHmacMD5File(W(path), "Jefe", 4, out));
  EXPECT_STREQ(out, "750C783E6AB0B503EAA86E310A5DB738");
}

TEST_F(HmacMD5File, MissingOrEmptyFileLeavesOutputUntouched) {
  std::string empty = dir_.MakeFile("empty");
  // An empty file is refused just like a missing one, and in both cases the caller's buffer must
  // keep its earlier text.
  for (const std::string& p : {empty, dir_.Path() + "missing"}) {
    char out[33] = "untouched";
    EXPECT_FALSE(xHmacMD5File(W(p), "k", 1, out)) << p;
    EXPECT_STREQ(out, "untouched");
  }
}

}  // namespace
