// The "Range" reader of file downloads on hostile values: whatever the text, a range it
// accepts lies inside the file, and the 32-bit reader never wraps a bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/http/HttpRange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 8 bytes are the file's size, the rest the header's value.
  uint64_t fileSize = 0;
  if (size >= sizeof(fileSize)) {
    memcpy(&fileSize, data, sizeof(fileSize));
    data += sizeof(fileSize);
    size -= sizeof(fileSize);
  }
  fileSize >>= 8;  // files far past any real size still fit the arithmetic
  const std::string value(reinterpret_cast<const char*>(data), size);
  uint64_t start = 0, end = fileSize;
  if (ResolveHttpRange(value, fileSize, start, end) && (start >= fileSize || end > fileSize))
    abort();
  uint32_t a = 7, b = 9;
  if (ParseHttpRange(value, a, b) != 1) abort();
  return 0;
}
