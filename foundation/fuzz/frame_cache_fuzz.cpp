// The frame cache reader on a hostile file: records are handed out whole, never longer
// than the caller's buffer, and a bad length stops the reading without consuming.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CFrameCacheFile.h"

namespace {
constexpr uint32_t kPayloadSize = 4096;  // the caller's buffer, a heap block of this size
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/nolt-fuzz-frames-" + std::to_string(getpid());
  // A payload cut at the end is padded: the reader would wait a second for the rest.
  std::vector<uint8_t> file(data, data + size);
  for (size_t pos = 0; file.size() - pos >= sizeof(FrameRecordHeader);) {
    uint32_t length;
    memcpy(&length, file.data() + pos + 4, 4);
    if (length > kPayloadSize) break;
    const size_t end = pos + sizeof(FrameRecordHeader) + length;
    if (end > file.size()) file.resize(end, 0);
    pos = end;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  CFrameCacheFileReader reader;
  if (reader.Open(std::wstring(path.begin(), path.end()))) {
    std::unique_ptr<uint8_t[]> payload(new uint8_t[kPayloadSize]);
    size_t pos = 0;
    FrameRecordHeader h;
    FrameReadResult result;
    while (reader.ReadFrame(&h, payload.get(), kPayloadSize, &result)) {
      if (result != FrameReadResult::kFrame || h.length > kPayloadSize ||
          memcmp(file.data() + pos, &h, sizeof h) != 0 ||
          memcmp(file.data() + pos + sizeof h, payload.get(), h.length) != 0)
        abort();
      pos += sizeof h + h.length;
    }
    if (result == FrameReadResult::kFrame) abort();
    reader.Close();
  }
  unlink(path.c_str());
  return 0;
}
