// AAC framing for MP4: the decoder configuration of the sample entry, and raw frames out
// of ADTS ones.
#pragma once

#include <cstdint>
#include <vector>

namespace muxcore {

// AudioSpecificConfig of AAC-LC with the sample rate and channel count.
std::vector<uint8_t> MakeAacConfig(uint32_t sampleRate, uint32_t channels);

// Bytes of the ADTS header at the start of the frame; 0 when it has none.
uint32_t AdtsHeaderLength(const uint8_t* data, uint32_t length);

}  // namespace muxcore
