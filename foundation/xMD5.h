// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104).
#pragma once

#include <cstdint>
#include <string>

struct MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  unsigned char buffer[64];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, uint32_t inputLen);
void MD5Final(unsigned char digest[16], MD5_CTX* context);
void MD5Transform(uint32_t state[4], const unsigned char block[64]);

// 32 lower-case hex digits and a NUL; out must hold 33 bytes.
void xMD5String(char* out, const void* data, int length);
void xHmacMD5(const void* data, int length, const void* key, int keyLength, unsigned char out[16]);
// 32 upper-case hex digits and a NUL; false (out untouched) for a missing, unreadable or empty file.
bool xHmacMD5File(const std::wstring& path, const void* key, int keyLength, char* out);
