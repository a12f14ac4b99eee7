// The HTTP framer on hostile bytes: the header end found in any split of the input is the
// one found at once, and the body length is never taken from a refused header block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/portgate/PortgateHttpFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view buf(reinterpret_cast<const char*>(data), size);
  const size_t whole = FindHttpHeaderEnd(buf, 0);
  // As the connection searches: a growing buffer, resuming where the last search ended.
  size_t resumed = std::string_view::npos, from = 0;
  for (size_t have = 1; have <= size; have = std::min(size, have + 1 + have / 3)) {
    resumed = FindHttpHeaderEnd(buf.substr(0, have), from);
    if (resumed != std::string_view::npos || have == size) break;
    from = have;
  }
  if (resumed != whole) abort();
  if (whole != std::string_view::npos) {
    const int64_t len = ParseContentLength(buf.substr(0, whole));
    if (len < -1) abort();
  }
  return 0;
}
