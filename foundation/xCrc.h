// The library's checksums. xCrc32 uses the polynomial 0x04C10DB7 (not the common 0x04C11DB7),
// most significant bit first, initial value 0, no final XOR: "abc" gives 0x3A06543E. Its
// values are stored in the database; do not change them. xCrc16 is CRC-16/UMTS.
#pragma once

#include <array>
#include <cstdint>
#include <string>

uint32_t xCrc32(const void* data, uint32_t length);
// Over the bytes of the string, without a terminating NUL.
uint32_t xCrc32(const std::string& text);
uint16_t xCrc16(const void* data, uint32_t length);
// The tables the checksums use, built afresh at run time (the checksums use copies built at
// compile time by the same code).
std::array<uint32_t, 256> xBuildCrc32Table();
std::array<uint16_t, 256> xBuildCrc16Table();
