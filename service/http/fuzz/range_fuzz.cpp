// The "Range" header readers on hostile values and file sizes: a resolved range lies in
// the file and is never empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/http/HttpRange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t fileSize = 0;
  if (size >= 8) {
    memcpy(&fileSize, data, 8);
    data += 8;
    size -= 8;
  }
  fileSize >>= fileSize & 63;  // small sizes as often as large ones
  const std::string value(reinterpret_cast<const char*>(data), size);
  uint32_t start = 7, end = 9;
  if (ParseHttpRange(value, start, end) != 1) abort();
  uint64_t from = 0, to = fileSize;
  if (ResolveHttpRange(value, fileSize, from, to) && (from >= to || to > fileSize)) abort();
  return 0;
}
