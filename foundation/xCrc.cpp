/*
 * Computes both checksums a byte at a time, most significant bit first. A table entry holds what
 * eight single-bit steps make of one top byte, so each input byte costs one shift, one look-up and
 * one XOR.
 */
#include "foundation/xCrc.h"

#include <array>

namespace {

// The tables are built at compile time, so threads may compute from the start.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // c is the remainder and d feeds in the bits of i from the top. For i = 1 only the eighth step
    // sees a set bit, so entry 1 is the polynomial itself.
    uint32_t c = 0, d = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      c = ((c ^ d) & 0x80000000u) ? (c << 1) ^ 0x04C10DB7u : c << 1;
      d <<= 1;
    }
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = 0, d = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      c = static_cast<uint16_t>(((c ^ d) & 0x8000u) ? (c << 1) ^ 0x8005u : c << 1);
      d = static_cast<uint16_t>(d << 1);
    }
    table[i] = c;
  }
  return table;
}

constexpr auto kCrc32Table = MakeCrc32Table();
constexpr auto kCrc16Table = MakeCrc16Table();

}  // namespace

std::array<uint32_t, 256> xBuildCrc32Table() { return MakeCrc32Table(); }

std::array<uint16_t, 256> xBuildCrc16Table() { return MakeCrc16Table(); }

uint32_t xCrc32(const void* data, uint32_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t crc = 0;
  // Starting from 0, an empty input gives 0 and leading zero bytes leave the sum unchanged.
  for (uint32_t i = 0; i < length; ++i) crc = (crc << 8) ^ kCrc32Table[(crc >> 24) ^ p[i]];
  return crc;
}

uint32_t xCrc32(const std::string& text) {
  return xCrc32(text.data(), static_cast<uint32_t>(text.size()));
}

uint16_t xCrc16(const void* data, uint32_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint16_t crc = 0;
  for (uint32_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ p[i]) & 0xFF]);
  }
  return crc;
}
