// The HTTP framer on hostile bytes: the header end found in any split of the input is the
// one found at once, and the header fields lie inside the block with names free of blanks.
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
    const HttpHead head = ParseHttpHead(buf.substr(0, whole));
    if (head.status != 0 && head.status != 400 && head.status != 501) abort();
    if (head.contentLength < 0) abort();
    for (const HttpHeaderField& f : head.fields) {
      // Every field lies inside the header block, with a name free of blanks.
      if (f.name.empty() || f.name.data() < buf.data() ||
          f.value.data() + f.value.size() > buf.data() + whole ||
          f.name.find_first_of(" \t\r\n") != std::string_view::npos)
        abort();
    }
  }
  return 0;
}
