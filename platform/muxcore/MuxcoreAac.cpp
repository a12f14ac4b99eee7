/*
 * Packs the AAC decoder configuration bit by bit and measures ADTS headers, so that a caller can
 * describe the stream once and store bare frames.
 */
#include "platform/muxcore/MuxcoreAac.h"

namespace muxcore {

namespace {

constexpr uint32_t kAacLowComplexity = 2;
constexpr uint32_t kExplicitRate = 15;
const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                           22050, 16000, 12000, 11025, 8000,  7350};

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (m_used % 8 == 0) m_bytes.push_back(0);
      if ((value >> i) & 1) m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_used % 8));
      ++m_used;
    }
  }
  std::vector<uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<uint8_t> m_bytes;
  int m_used = 0;
};

}  // namespace

// A rate from the table is written as its index, another one as index 15 and 24 explicit bits.
// 44100 Hz mono packs 00010 0100 0001 000 into 0x12 0x08; 44000 Hz takes 40 bits, so 5 bytes.
std::vector<uint8_t> MakeAacConfig(uint32_t sampleRate, uint32_t channels) {
  uint32_t index = kExplicitRate;
  for (uint32_t i = 0; i < sizeof(kRates) / sizeof(kRates[0]); ++i) {
    if (kRates[i] == sampleRate) index = i;
  }
  BitWriter bits;
  bits.Put(kAacLowComplexity, 5);
  bits.Put(index, 4);
  if (index == kExplicitRate) bits.Put(sampleRate, 24);
  bits.Put(channels & 0xF, 4);
  bits.Put(0, 3);  // frame length 1024, no core coder, no extension
  return bits.Take();
}

uint32_t AdtsHeaderLength(const uint8_t* data, uint32_t length) {
  // The mask leaves out the version and protection bits, so MPEG-2 and MPEG-4 headers both match.
  if (length < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
  const bool protectionAbsent = (data[1] & 0x01) != 0;
  const uint32_t header = protectionAbsent ? 7 : 9;
  return header <= length ? header : 0;
}

}  // namespace muxcore
