/*
 * Computes MD5 digests piece by piece and builds HMAC-MD5 and hex output on them. A digest takes
 * MD5Init, any number of MD5Update calls, then MD5Final; between calls the caller's MD5_CTX holds
 * the chaining state, the bit count and the bytes of an unfinished block. MD5Update passes full
 * 64-byte blocks to MD5Transform, and MD5Final pads through MD5Update. xHmacMD5 runs this sequence
 * twice, over an inner and an outer keyed pad, and xHmacMD5File applies it to a file loaded whole.
 */
#include "foundation/xMD5.h"

#include <cstdio>
#include <cstring>

#include "foundation/xMemoryStream.h"

namespace {

// Takes the bits of y where x has a 1 and those of z where it has a 0; G selects between x and y
// by z in the same way.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// n must lie in 1 to 31, as a shift by 32 is undefined; kShift stays within 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts and sine-derived constants of the four rounds.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Writes each word low byte first on any host, so 0x67452301 becomes 01 23 45 67. len counts
// output bytes and must be a multiple of 4.
void Encode(unsigned char* out, const uint32_t* in, unsigned len) {
  for (unsigned i = 0, j = 0; j < len; ++i, j += 4) {
    out[j] = static_cast<unsigned char>(in[i]);
    out[j + 1] = static_cast<unsigned char>(in[i] >> 8);
    out[j + 2] = static_cast<unsigned char>(in[i] >> 16);
    out[j + 3] = static_cast<unsigned char>(in[i] >> 24);
  }
}

void ToHex(char* out, const unsigned char* digest, const char* pattern) {
  // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands in
  // out[32].
  for (int i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, pattern, digest[i]);
}

}  // namespace

void MD5Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Built from single bytes, so neither the host's byte order nor the alignment of block
    // matters.
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = F(b, c, d);
      g = i;
    } else if (i < 32) {
      f = G(b, c, d);
      // Gives 1, 6, 11, 0 and so on for i = 16, 17, 18, 19. The factors 5, 3 and 7 are odd, so
      // each of these rounds uses every word exactly once.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = H(b, c, d);
      g = (3 * i + 5) % 16;
    } else {
      f = I(b, c, d);
      g = (7 * i) % 16;
    }
    // Computed before the four variables shift along, because it needs their old values. The sums
    // wrap modulo 2^32, as MD5 requires.
    uint32_t next = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the old state, rather than replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5Init(MD5_CTX* context) {
  // A zero count marks the buffer as empty, so its bytes need no clearing.
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const unsigned char* input, uint32_t inputLen) {
  // Bytes waiting in the buffer, 0 to 63: the bit count divided by 8, modulo 64.
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  // A sum smaller than what was added has wrapped, so it carries into the high word. The three
  // bits lost by inputLen << 3 are added on the next line.
  if ((context->count[0] += inputLen << 3) < (inputLen << 3)) context->count[1]++;
  context->count[1] += inputLen >> 29;
  uint32_t partLen = 64 - index;
  uint32_t i = 0;
  if (inputLen >= partLen) {
    memcpy(&context->buffer[index], input, partLen);
    MD5Transform(context->state, context->buffer);
    // With 60 bytes waiting and 70 coming in, 4 complete the buffer, bytes 4 to 67 are hashed in
    // place and the last 2 are kept for later.
    for (i = partLen; i + 63 < inputLen; i += 64) MD5Transform(context->state, &input[i]);
    index = 0;
  }
  memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void MD5Final(unsigned char digest[16], MD5_CTX* context) {
  static const unsigned char kPadding[64] = {0x80};
  unsigned char bits[8];
  // Taken before padding, since the MD5Update calls below also advance the count.
  Encode(bits, context->count, 8);
  uint32_t index = (context->count[0] >> 3) & 0x3f;
  // Pads to 56 modulo 64, leaving 8 bytes for the length. 3 waiting bytes need 53; 56 need 64,
  // which spills into a second block. At least one byte is added.
  uint32_t padLen = (index < 56) ? (56 - index) : (120 - index);
  MD5Update(context, kPadding, padLen);
  MD5Update(context, bits, 8);
  Encode(digest, context->state, 16);
  // The context must go through MD5Init again before another digest.
  memset(context, 0, sizeof(*context));
}

void xMD5String(char* out, const void* data, int length) {
  MD5_CTX ctx;
  unsigned char digest[16];
  MD5Init(&ctx);
  MD5Update(&ctx, static_cast<const unsigned char*>(data), length > 0 ? uint32_t(length) : 0);
  MD5Final(digest, &ctx);
  ToHex(out, digest, "%02x");
}

void xHmacMD5(const void* data, int length, const void* key, int keyLength, unsigned char out[16]) {
  unsigned char keyDigest[16];
  const unsigned char* k = static_cast<const unsigned char*>(key);
  uint32_t kLen = keyLength > 0 ? uint32_t(keyLength) : 0;
  // A key of exactly 64 bytes is used as it stands; a longer one is replaced by its 16-byte
  // digest.
  if (kLen > 64) {
    MD5_CTX t;
    MD5Init(&t);
    MD5Update(&t, k, kLen);
    MD5Final(keyDigest, &t);
    k = keyDigest;
    kLen = 16;
  }
  unsigned char ipad[64] = {0}, opad[64] = {0};
  // An empty key leaves both pads zero, and a null key pointer is then never passed to memcpy.
  if (kLen) {
    memcpy(ipad, k, kLen);
    memcpy(opad, k, kLen);
  }
  for (int i = 0; i < 64; ++i) {
    ipad[i] ^= 0x36;
    opad[i] ^= 0x5c;
  }
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, ipad, 64);
  MD5Update(&ctx, static_cast<const unsigned char*>(data), length > 0 ? uint32_t(length) : 0);
  MD5Final(out, &ctx);
  // MD5Final has cleared ctx, so the outer pass starts anew. out carries the inner digest until
  // the last MD5Final replaces it.
  MD5Init(&ctx);
  MD5Update(&ctx, opad, 64);
  MD5Update(&ctx, out, 16);
  MD5Final(out, &ctx);
}

bool xHmacMD5File(const std::wstring& path, const void* key, int keyLength, char* out) {
  xMemoryStream stream;
  if (!stream.LoadFromFile(path)) return false;
  unsigned char mac[16];
  xHmacMD5(stream.GetBuffer(), int(stream.GetSize()), key, keyLength, mac);
  ToHex(out, mac, "%02X");
  stream.FreeMemory();
  return true;
}
