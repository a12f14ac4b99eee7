// The frames of a recording's playback, from its H.264 (Annex B) and AAC (ADTS) fixtures:
// the 120-byte stream header, then video and audio frames in time order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testbed/simrec/SimRecConfig.h"

struct SimRecFrame {
  uint32_t type = 0;      // FrameKind of tools/muxsmith/CRecFile.h
  uint64_t offsetUs = 0;  // after the recording's begin
  std::string data;
};

struct SimRecPlayback {
  std::string header;  // 120 bytes
  std::vector<SimRecFrame> frames;
};

// The frames whose time lies in [startMs, endMs) after the recording's begin, video from the
// last key frame at or before startMs; false when the fixtures cannot be read.
bool LoadSimRecPlayback(const SimRecFile& file, uint64_t startMs, uint64_t endMs, SimRecPlayback* playback);
