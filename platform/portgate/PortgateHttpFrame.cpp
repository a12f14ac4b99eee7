#include "platform/portgate/PortgateHttpFrame.h"

#include <strings.h>

size_t FindHttpHeaderEnd(std::string_view buf, size_t from) {
  from = from >= 3 ? from - 3 : 0;  // the blank line may straddle the last search
  size_t pos = buf.find("\r\n\r\n", from);
  return pos == std::string_view::npos ? pos : pos + 4;
}

int64_t ParseContentLength(std::string_view head) {
  static const std::string_view kName = "content-length:";
  int64_t found = -2;  // none yet
  size_t line = head.find("\r\n");  // skip the request line
  while (line != std::string_view::npos && line + 2 < head.size()) {
    size_t start = line + 2;
    line = head.find("\r\n", start);
    std::string_view text = head.substr(start, line == std::string_view::npos ? head.npos : line - start);
    if (text.size() < kName.size() || strncasecmp(text.data(), kName.data(), kName.size()) != 0)
      continue;
    std::string_view value = text.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty() || value.size() > 15) return -1;
    int64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    if (found >= 0 && found != n) return -1;
    found = n;
  }
  return found < 0 ? 0 : found;
}
