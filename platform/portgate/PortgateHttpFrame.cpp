#include "platform/portgate/PortgateHttpFrame.h"

#include <strings.h>

namespace {

bool NameIs(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), wanted.size()) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A CR not followed by LF, or an LF not preceded by CR (a CR at the very end may be the start
// of a line break still to come).
bool HasBareLineBreak(std::string_view head) {
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] != '\n') return true;
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return true;
  }
  return false;
}

// Decimal digits between optional blanks, at most 15 of them; -1 otherwise.
int64_t ParseLength(std::string_view value) {
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  if (value.empty() || value.size() > 15) return -1;
  int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

size_t FindHttpHeaderEnd(std::string_view buf, size_t from) {
  from = from >= 3 ? from - 3 : 0;  // the blank line may straddle the last search
  size_t pos = buf.find("\r\n\r\n", from);
  return pos == std::string_view::npos ? pos : pos + 4;
}

HttpHead ParseHttpHead(std::string_view head) {
  HttpHead out;
  if (head.find('\0') != std::string_view::npos) {
    out.status = 400;  // the service gets the request as a zero-terminated text
    return out;
  }
  const size_t blank = head.find("\r\n\r\n");
  if (blank != std::string_view::npos) head = head.substr(0, blank + 2);
  if (HasBareLineBreak(head)) {
    out.status = 400;  // a lone CR or LF ends a line for some readers and not for others
    return out;
  }
  bool hasLength = false;
  bool hasTransferEncoding = false;
  size_t next = head.find("\r\n");  // past the request line
  while (next != std::string_view::npos && next + 2 < head.size()) {
    const size_t start = next + 2;
    next = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (line.empty()) continue;
    if (IsBlank(line.front())) {
      out.status = 400;  // a folded line continues the one before: refused, not joined
      return out;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) {
      out.status = 400;
      return out;
    }
    const std::string_view value = line.substr(colon + 1);
    out.fields.push_back({name, value});
    if (NameIs(name, "transfer-encoding")) {
      hasTransferEncoding = true;
    } else if (NameIs(name, "content-length")) {
      const int64_t n = ParseLength(value);
      if (n < 0 || (hasLength && n != out.contentLength)) {
        out.status = 400;
        return out;
      }
      hasLength = true;
      out.contentLength = n;
    }
  }
  if (hasTransferEncoding) out.status = hasLength ? 400 : 501;
  return out;
}
