// The library's checksums. xCrc32 uses the polynomial 0x04C10DB7 (not the common 0x04C11DB7),
// most significant bit first, initial value 0, no final XOR: "abc" gives 0x3A06543E. Its
// values are stored in the database; do not change them. xCrc16 is CRC-16/UMTS.
#pragma once

#include <cstdint>
#include <string>

uint32_t xCrc32(const void* data, uint32_t length);
// Over the bytes of the string, without a terminating NUL.
uint32_t xCrc32(const std::string& text);
uint16_t xCrc16(const void* data, uint32_t length);
