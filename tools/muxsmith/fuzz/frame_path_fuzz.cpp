// link: platform_muxcore
// MuxSmith's frame path on hostile records: stream header and frames as the frame cache
// holds them (16-byte record header, payload) go through CRecFile into muxcore.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/CFrameCacheFile.h"
#include "tools/muxsmith/CRecFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/nolt-fuzz-mux-" + std::to_string(getpid()) + ".mp4";
  CRecFile out;
  if (!out.Open(path)) return 0;
  size_t pos = 0;
  while (size - pos >= sizeof(FrameRecordHeader)) {
    FrameRecordHeader h;
    memcpy(&h, data + pos, sizeof h);
    pos += sizeof h;
    if (h.length > size - pos) break;  // the reader never hands out a cut record
    out.WriteFrame(data + pos, h.length, h.kind, h.timestamp);
    pos += h.length;
  }
  out.Close();
  std::remove(path.c_str());
  std::remove((path + ".part").c_str());
  return 0;
}
