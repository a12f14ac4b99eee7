/*
 * Checks an AES-CBC codec through raw bytes and through base64 text. Published vectors pin the
 * cipher for three key sizes, and fixed texts pin the output for one built-in key and IV, so data
 * stored earlier keeps decrypting. The other tests cover round trips over many lengths, refused
 * keys and IVs, broken padding, and base64 without line breaks. Small helpers turn hex and strings
 * into byte vectors, and one calls OpenSSL directly to build blocks whose decrypted ending the
 * codec itself would not produce.
 */
#include "foundation/AesCodec.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each pair of hex digits becomes one byte, so "2b7e" gives 0x2b, 0x7e. An odd last digit is
// dropped, and std::stoi throws if a pair does not start with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes Vec(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Key and IV are 16 characters each and are used as raw bytes, not decoded from hex. RawBlocks
// relies on that length, because OpenSSL reads 16 bytes from each pointer without being told a
// size.
const char kKey[] = "tramcar345345345";
const char kIV[] = "5a7c9e1b3d0f2468";

// NIST SP 800-38A F.2.1, F.2.3, F.2.5 (CBC encryption; same IV and plain text for all).
struct NistCase {
  const char* key;
  int bits;
  const char* cipher;
};
const char kNistIV[] = "000102030405060708090a0b0c0d0e0f";
const char kNistPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const NistCase kNist[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", 128,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 192,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 256,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(AesCodec, NistVectors) {
  for (const NistCase& c : kNist) {
    SCOPED_TRACE(c.bits);
    std::string key = Str(FromHex(c.key)), iv = Str(FromHex(kNistIV));
    Bytes plain = FromHex(kNistPlain), cipher, back;
    ASSERT_TRUE(AesEncrypt(plain, cipher, key, iv, c.bits));
    // 64 bytes of data are block aligned, so PKCS#7 adds one whole block.
    ASSERT_EQ(cipher.size(), 80u);
    // The published vectors have no padding, so the comparison stops at byte 64 and leaves out the
    // 16 bytes of the padding block.
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 64), FromHex(c.cipher));
    ASSERT_TRUE(AesDecrypt(cipher, back, key, iv, c.bits));
    EXPECT_EQ(back, plain);
  }
}

TEST(AesCodec, LegacyDefaultKeyGivesKnownText) {
  // Texts made with the built-in key and IV must stay readable.
  std::string text;
  ASSERT_TRUE(EncryptToBase64(Vec("secret path"), text, kKey, kIV, 128));
  // Eleven bytes pad to one 16-byte block, which base64 writes as 24 characters ending in "==".
  EXPECT_EQ(text, "Z0jr5FJHgHCkr6d4kK07qQ==");
  Bytes plain;
  ASSERT_TRUE(DecryptFromBase64("WEgKrs3J2NuRasRuY0cfgg==", plain, kKey, kIV, 128));
  EXPECT_EQ(Str(plain), "keepgridzq4");
}

TEST(AesCodec, RoundTripsOfEveryLengthUpTo100) {
  for (size_t n = 0; n <= 100; ++n) {
    Bytes plain(n);
    // Mixing n into the pattern makes the content differ between lengths as well as between
    // positions.
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 37 + n);
    std::string text;
    if (n == 0) {
      // Empty input is refused, not encrypted to a lone padding block.
      EXPECT_FALSE(EncryptToBase64(plain, text, kKey, kIV, 128));
      continue;
    }
    ASSERT_TRUE(EncryptToBase64(plain, text, kKey, kIV, 128)) << n;
    // Padding adds 1 to 16 bytes: n = 15 gives 16, while n = 16 gives 32.
    size_t cipherLen = (n / 16 + 1) * 16;
    // Base64 turns each started group of three bytes into four characters: 16 bytes give 18 / 3 *
    // 4 = 24, and 32 bytes give 34 / 3 * 4 = 44 with integer division.
    EXPECT_EQ(text.size(), (cipherLen + 2) / 3 * 4) << n;
    EXPECT_EQ(text.find('\n'), std::string::npos) << n;
    Bytes back;
    ASSERT_TRUE(DecryptFromBase64(text, back, kKey, kIV, 128)) << n;
    EXPECT_EQ(back, plain) << n;
  }
  std::string t5, t16;
  ASSERT_TRUE(EncryptToBase64(Vec("12345"), t5, kKey, kIV, 128));
  ASSERT_TRUE(EncryptToBase64(Vec("0123456789abcdef"), t16, kKey, kIV, 128));
  EXPECT_EQ(t5.size(), 24u);
  EXPECT_EQ(t16.size(), 44u);
}

TEST(AesCodec, BadKeyAndIV) {
  // Each case spoils one of key, IV or bit count and leaves the rest valid, so a refusal points to
  // that one value.
  struct Case {
    const char* what;
    std::string key, iv;
    int bits;
  } cases[] = {
      {"iv 15", kKey, "5a7c9e1b3d0f246", 128},
      {"iv 17", kKey, "5a7c9e1b3d0f24680", 128},
      {"empty iv", kKey, "", 128},
      {"key 10", "tramcar345", kIV, 128},
      {"empty key", "", kIV, 128},
      {"key 16 for 256", kKey, kIV, 256},
      {"bits 100", kKey, kIV, 100},
  };
  Bytes cipher;
  // The decrypt calls below get this valid cipher text, so their failure comes from the bad
  // parameter and not from the data.
  ASSERT_TRUE(AesEncrypt(Vec("hello"), cipher, kKey, kIV, 128));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    std::string text;
    EXPECT_FALSE(AesEncrypt(Vec("hello"), out, c.key, c.iv, c.bits));
    EXPECT_FALSE(AesDecrypt(cipher, out, c.key, c.iv, c.bits));
    EXPECT_FALSE(EncryptToBase64(Vec("hello"), text, c.key, c.iv, c.bits));
  }
  // A longer key uses only its first bits / 8 bytes.
  Bytes longer;
  ASSERT_TRUE(AesEncrypt(Vec("hello"), longer, std::string(kKey) + "extra", kIV, 128));
  EXPECT_EQ(longer, cipher);
}

// Encrypts one raw block without padding, so its decryption ends in the given bytes.
Bytes RawBlocks(const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(kKey),
                     reinterpret_cast<const unsigned char*>(kIV));
  // With padding off, the input length must be a multiple of 16, or the final call fails.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // OpenSSL asks for up to one block of room beyond the input; the resize below cuts the vector to
  // what was really written, 16 + 0 bytes for one block.
  Bytes out(plain.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

TEST(AesCodec, BadPaddingAndLengths) {
  Bytes base(16, 'a');
  // PKCS#7 holds when the last byte n is between 1 and 16 and the last n bytes all equal n. The
  // cases step just outside that range, break one byte inside the run, and then take a short and a
  // full-block run that are valid.
  struct Case {
    const char* what;
    Bytes plainBlock;
    bool ok;
  } cases[] = {
      {"last byte 0", [&] { Bytes b = base; b[15] = 0; return b; }(), false},
      {"last byte 17", [&] { Bytes b = base; b[15] = 17; return b; }(), false},
      {"n=3, one byte differs", [&] { Bytes b = base; b[15] = 3; b[14] = 3; b[13] = 4; return b; }(), false},
      {"n=3 good", [&] { Bytes b = base; b[15] = 3; b[14] = 3; b[13] = 3; return b; }(), true},
      {"n=16 good", Bytes(16, 16), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes plain;
    EXPECT_EQ(AesDecrypt(RawBlocks(c.plainBlock), plain, kKey, kIV, 128), c.ok);
  }
  Bytes plain;
  EXPECT_FALSE(AesDecrypt(Bytes(), plain, kKey, kIV, 128));
  // Twenty bytes are not a whole number of 16-byte blocks.
  EXPECT_FALSE(AesDecrypt(Bytes(20, 1), plain, kKey, kIV, 128));

  // Base64 that decodes to 20 bytes, to nothing, or is empty.
  std::string twenty;
  // Encoding 20 real bytes gives valid base64, so the refusal below must come from the decoded
  // length.
  ASSERT_TRUE(Base64Encode(Bytes(20, 7), twenty, 0));
  EXPECT_FALSE(DecryptFromBase64(twenty, plain, kKey, kIV, 128));
  EXPECT_FALSE(DecryptFromBase64("", plain, kKey, kIV, 128));
  EXPECT_FALSE(DecryptFromBase64("!!!!", plain, kKey, kIV, 128));
  EXPECT_FALSE(DecryptFromBase64("keepgridzq4", plain, kKey, kIV, 128));
  // Right text, wrong key: the padding check catches it (nearly always; fixed data here).
  EXPECT_FALSE(DecryptFromBase64("WEgKrs3J2NuRasRuY0cfgg==", plain, "0123456789abcdef", kIV, 128));
}

TEST(AesCodec, Base64WithoutLineBreaks) {
  // 300 bytes run through all 256 byte values and give 300 / 3 * 4 = 400 characters, long enough
  // that an encoder which wraps its lines would show a line break.
  Bytes big(300);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i);
  std::string text;
  ASSERT_TRUE(Base64Encode(big, text, 0));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.size(), 400u);
  Bytes back;
  ASSERT_TRUE(Base64Decode(text, back, 0));
  EXPECT_EQ(back, big);
  EXPECT_FALSE(Base64Encode(Bytes(), text, 0));
  EXPECT_FALSE(Base64Decode("", back, 0));
  ASSERT_TRUE(Base64Encode(Vec("abc"), text, 0));
  EXPECT_EQ(text, "YWJj");
}

}  // namespace
