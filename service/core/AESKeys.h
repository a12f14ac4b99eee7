// Key and IV of the AES codec. They are settings: the defaults are the values every stored
// encrypted password and every handed-out download address was made with.
#pragma once

#include <string>

inline constexpr char kDefaultAESKey[] = "tramcar345345345";
inline constexpr char kDefaultAESIV[] = "5a7c9e1b3d0f2468";

std::string GetAESKey();
std::string GetAESIV();
// Replaces both; false (nothing changed) unless the key has 16 bytes and the IV 16 bytes.
bool SetAESKeyIV(const std::string& key, const std::string& iv);
