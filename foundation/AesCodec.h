// AES-CBC with PKCS#7 padding, wrapped in Base64 without line breaks. Every fault is a
// false result; nothing is logged (keys and plain texts must never reach a log).
#pragma once

#include <string>
#include <vector>

// key: at least bits / 8 bytes, of which the first bits / 8 are used; iv: exactly 16 bytes.
// bits: 128, 192 or 256.
bool AesEncrypt(const std::vector<unsigned char>& plain, std::vector<unsigned char>& cipher,
                const std::string& key, const std::string& iv, int bits);
bool AesDecrypt(const std::vector<unsigned char>& cipher, std::vector<unsigned char>& plain,
                const std::string& key, const std::string& iv, int bits);

// flag 0: no line breaks (the only form the system uses).
bool Base64Encode(const std::vector<unsigned char>& bytes, std::string& text, int flag);
bool Base64Decode(const std::string& text, std::vector<unsigned char>& bytes, int flag);

bool EncryptToBase64(const std::vector<unsigned char>& plain, std::string& text,
                     const std::string& key, const std::string& iv, int bits);
// False also when the text is empty or decodes to nothing.
bool DecryptFromBase64(const std::string& text, std::vector<unsigned char>& plain,
                       const std::string& key, const std::string& iv, int bits);
