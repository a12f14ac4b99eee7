/*
 * Filters script blocks, checks addresses, shifts ports, words system errors and reads or writes
 * whole files. The tag filter is one template for both string types, reached through overloads
 * that pick the wide or narrow helper. The wide file functions convert and hand over to the narrow
 * ones, which do the input and output; failure shows as empty text or false.
 */
#include "foundation/xTextUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/xFileQuery.h"
#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"

namespace {

constexpr char kMark = '\x01';

std::string Lower(const std::string& s) { return xToLowerA(s); }
std::wstring Lower(const std::wstring& s) { return xToLower(s); }
std::string ReplaceAll(const std::string& s, const std::string& a, const std::string& b) {
  return xReplaceAllA(s, a, b);
}
std::wstring ReplaceAll(const std::wstring& s, const std::wstring& a, const std::wstring& b) {
  return xReplaceAll(s, a, b);
}

template <class S>
S Lit(const char* s) {
  // Widens ASCII characters one by one, so the same literal serves both string types.
  return S(s, s + std::strlen(s));
}

template <class S>
void RemoveScriptTags(S& text) {
  using C = typename S::value_type;
  S w = ReplaceAll(ReplaceAll(text, Lit<S>("< "), Lit<S>("<")), Lit<S>(" >"), Lit<S>(">"));
  // ASCII lowering keeps the length, so a position found in l is valid in w.
  S l = Lower(w);
  const S open = Lit<S>("<script>"), close = Lit<S>("</script>");
  int blocks = 0;
  for (;;) {
    size_t d = l.find(open), e = l.find(close);
    if (d == S::npos || e == S::npos) break;
    // In "a<script>x</script>b" d is 1 and e is 10, so 1 up to 19 is marked and "ab" remains. If
    // the closing tag comes first, the span runs from it through the opening tag.
    size_t from = e >= d ? d : e;
    size_t to = e >= d ? e + close.size() : d + open.size();
    // Marking both copies keeps their positions aligned and hides these tags from the next search,
    // which is what ends the loop.
    for (size_t i = from; i < to; ++i) w[i] = l[i] = C(kMark);
    ++blocks;
  }
  // Leaves before the assignment, so the blanks normalised in w do not reach a text without
  // blocks.
  if (blocks == 0) return;
  S out;
  out.reserve(w.size());
  for (C c : w) {
    if (c != C(kMark)) out.push_back(c);
  }
  text = out;
}

}  // namespace

void xRemoveScriptTags(std::wstring& text) { RemoveScriptTags(text); }
void xRemoveScriptTagsA(std::string& text) { RemoveScriptTags(text); }

bool xIsIPv4(const std::wstring& text) {
  std::vector<std::wstring> parts;
  xSplit(text, L".", parts);
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    // The default -1 turns into a huge unsigned value, so one comparison rejects negatives and
    // empty parts, as in "1.2.3.".
    if (static_cast<unsigned>(xStrToInt(p, -1)) > 255) return false;
  }
  return true;
}

bool xApplyInstancePortOffset(int index, unsigned short* port1, unsigned short* port2) {
  if (index < 0) return false;
  if (index == 0) return true;
  // Both results are computed before either port is written, so a refusal leaves the pair
  // unchanged. Index 2 turns 8080 into 10080; index 60 would give 68080 and is refused.
  int a = xMakeInstancePort(index, *port1), b = xMakeInstancePort(index, *port2);
  if (a < 0 || b < 0) return false;  // a wrapped port would be some other service's
  *port1 = static_cast<unsigned short>(a);
  *port2 = static_cast<unsigned short>(b);
  return true;
}

int xMakeInstancePort(int index, int port) {
  // 64-bit arithmetic keeps index * 1000 from overflowing before the range test.
  int64_t v = int64_t{index} * 1000 + static_cast<unsigned short>(port);
  return v < 0 || v > 65535 ? -1 : static_cast<int>(v);
}

std::string xNameWithNumberA(int number, std::string text) {
  return xFormatA("%s%d", text.c_str(), number);
}

std::wstring xGetErrorText(unsigned code) {
  // Code 0 must be passed right after the failing call, before another call overwrites errno.
  if (code == 0) code = static_cast<unsigned>(errno);
  const char* text = strerrordesc_np(static_cast<int>(code));
  if (text == nullptr) return {};
  return xFormat(L"%ls.(%u)", xAnsiToWide(text).c_str(), code);
}

std::string xReadTextFileA(const std::string& path) {
  if (!xFileExistsA(path)) return {};
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return {};
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return {};
  long size = std::ftell(f.get());
  if (size <= 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return {};
  std::string buf(static_cast<size_t>(size), '\0');
  size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
  // A short read shrinks the text to the bytes received.
  buf.resize(n);
  return std::string(buf.c_str());
}

std::wstring xReadTextFile(const std::wstring& path) {
  if (!xFileExists(path)) return {};
  return xAnsiToWide(xReadTextFileA(xWideToAnsi(path)));
}

bool xWriteTextFile(const std::wstring& path, const std::wstring& text) {
  return xWriteTextFileA(xW2A(path), xW2A(text));
}

bool xWriteTextFileA(const std::string& path, const std::string& text) {
  // Truncated, so a shorter text leaves no old bytes behind it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than offered, so the loop goes on from done; an interrupted call
    // is repeated.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // close stands first so that it runs even after a failed write, and its own error counts as
  // failure.
  bool ok = ::close(fd) == 0 && done == text.size();
  return ok;
}
