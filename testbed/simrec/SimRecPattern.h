// The content of a recorder file that has no local data file: a byte pattern that depends
// on the path and the offset, so that a wrong offset or a lost block shows.
#pragma once

#include <cstdint>
#include <string>

inline uint32_t SimRecPathSeed(const std::string& path) {
  uint32_t seed = 2166136261u;
  for (unsigned char c : path) seed = (seed ^ c) * 16777619u;
  return seed;
}

constexpr uint64_t kSimRecPatternStep = 0x9E3779B97F4A7C15ull;

inline uint8_t SimRecPatternByte(uint32_t seed, uint64_t offset) {
  uint64_t x = (offset + seed) * kSimRecPatternStep;
  return static_cast<uint8_t>(x >> 56);
}

// The bytes at offset..offset+length: one addition a byte, so a transfer of the pattern
// runs at memory speed.
inline void SimRecFillPattern(uint32_t seed, uint64_t offset, char* out, uint64_t length) {
  uint64_t x = (offset + seed) * kSimRecPatternStep;
  for (uint64_t i = 0; i < length; ++i, x += kSimRecPatternStep) out[i] = static_cast<char>(x >> 56);
}
