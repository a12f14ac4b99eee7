// Picture size of an H.264 or H.265 key frame, read from its parameter sets.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace muxcore {

// False when the frame carries no parameter set the parser understands.
bool ProbeVideoSize(AVCodecID codec, const uint8_t* data, uint32_t length, int* width, int* height);

}  // namespace muxcore
