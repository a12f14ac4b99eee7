/*
 * Formats, searches, splits, trims, folds, compares and joins strings, largely in wide and narrow
 * pairs. Much of the work sits in templates in the unnamed namespace, and the exported functions
 * over them are thin wrappers that fix the character type. The two formatters are written
 * separately because the C print functions report a short buffer differently. The key=value
 * readers build on xSplitKeyValue, which in turn uses xTrim. No state is kept between calls.
 */
#include "foundation/xStringUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <sstream>

namespace {

// Counted in characters, not bytes: the wide buffer takes 1024 times sizeof(wchar_t) of stack.
constexpr size_t kStackChars = 1024;

template <class S>
S ReplaceAllT(S text, const S& search, const S& replacement) {
  // An empty search matches at any position, so the loop below would not end.
  if (search.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(search, pos)) != S::npos) {
    text.replace(pos, search.size(), replacement);
    // Continuing behind the inserted text keeps a replacement that contains the search from being
    // matched again: a to aa turns aba into aabaa.
    pos += replacement.size();
  }
  return text;
}

// Pieces are added behind what the vector already holds. With a comma as separator, a,,b, yields
// four pieces: a, empty, b and empty. Empty text yields none, and an empty separator yields the
// whole text as one piece.
template <class S>
void SplitT(const S& text, const S& separator, std::vector<S>& pieces) {
  if (text.empty()) return;
  if (separator.empty()) {
    pieces.push_back(text);
    return;
  }
  size_t start = 0, p;
  while ((p = text.find(separator, start)) != S::npos) {
    pieces.push_back(text.substr(start, p - start));
    start = p + separator.size();
  }
  pieces.push_back(text.substr(start));
}

// Unlike SplitT, a separator at the very end opens no further piece: a,,b, yields a, empty and b,
// and 3 is returned. The count covers this call only, not pieces that were in the vector before.
template <class C>
unsigned SplitByCharT(const C* text, C separator, std::vector<std::basic_string<C>>& pieces) {
  if (text == nullptr) return 0;
  std::basic_string<C> s(text);
  // A zero separator cannot occur inside a C string, so the text stays whole.
  if (separator == C(0)) {
    if (s.empty()) return 0;
    pieces.push_back(s);
    return 1;
  }
  unsigned count = 0;
  size_t start = 0;
  while (start < s.size()) {
    ++count;
    size_t p = s.find(separator, start);
    if (p == std::basic_string<C>::npos) {
      pieces.push_back(s.substr(start));
      break;
    }
    pieces.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  return count;
}

// Tabs do not count as blank, so trimming stops at them.
template <class C>
bool IsBlank(C c) {
  return c == C(' ') || c == C('\n') || c == C('\r');
}

template <class S>
S TrimLeftT(const S& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  // For all-blank text i equals the size, which substr accepts and answers with an empty string.
  return text.substr(i);
}

template <class S>
S TrimRightT(const S& text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return text.substr(0, n);
}

// Only the 26 ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters
// lie outside both ranges and stay intact.
template <class S>
S FoldT(S text, bool upper) {
  for (auto& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<typename S::value_type>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c - 'A' + 'a');
  }
  return text;
}

template <class S>
std::basic_string<typename S::value_type> JoinT(const std::map<S, S>& map, const S& separator) {
  std::basic_ostringstream<typename S::value_type> out;
  // The separator follows the last pair too: a=1 and b=2 joined with ; give a=1;b=2; in key order.
  for (const auto& [k, v] : map) out << k << typename S::value_type('=') << v << separator;
  return out.str();
}

}  // namespace

std::wstring xFormat(const wchar_t* pattern, ...) {
  if (pattern == nullptr) return {};
  va_list args;
  va_start(args, pattern);
  wchar_t stack[kStackChars];
  va_list again;
  // The first print uses up args, so a second attempt needs its own copy.
  va_copy(again, args);
  int n = std::vswprintf(stack, kStackChars, pattern, args);
  va_end(args);
  std::wstring result;
  if (n >= 0) {
    result.assign(stack, n);
  } else {
    // vswprintf has no counting form and answers -1 both for a short buffer and for an
    // encoding error; a memory stream tells them apart and grows as needed.
    wchar_t* buf = nullptr;
    size_t size = 0;
    FILE* f = open_wmemstream(&buf, &size);
    if (f != nullptr) {
      n = std::vfwprintf(f, pattern, again);
      // Closing brings buf and size up to date, so it must come before they are read. The buffer
      // outlives the stream and has to be freed here.
      std::fclose(f);
      if (n > 0) result.assign(buf, size);
      std::free(buf);
    }
  }
  va_end(again);
  return result;
}

std::string xFormatA(const char* pattern, ...) {
  if (pattern == nullptr) return {};
  va_list args;
  va_start(args, pattern);
  va_list again;
  va_copy(again, args);
  char stack[kStackChars];
  int n = std::vsnprintf(stack, kStackChars, pattern, args);
  va_end(args);
  std::string result;
  // The count leaves out the terminator: 1023 characters still fit the stack buffer, while 1024
  // need the second pass with a block of 1025.
  if (n > 0 && static_cast<size_t>(n) < kStackChars) {
    result.assign(stack, n);
  } else if (n > 0) {
    std::unique_ptr<char[]> heap(new char[n + 1]);
    int m = std::vsnprintf(heap.get(), n + 1, pattern, again);
    if (m > 0) result.assign(heap.get(), m);
  }
  va_end(again);
  return result;
}

// A start behind the end finds nothing and gives -1. The result counts from the beginning of text,
// not from start.
int xFind(const std::wstring& text, const std::wstring& part, int start) {
  if (start < 0) return -1;
  size_t p = text.find(part, static_cast<size_t>(start));
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int xFindA(const std::string& text, const std::string& part) {
  size_t p = text.find(part);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

std::wstring xReplaceAll(std::wstring text, const std::wstring& search,
                         const std::wstring& replacement) {
  return ReplaceAllT(std::move(text), search, replacement);
}

std::string xReplaceAllA(std::string text, const std::string& search,
                         const std::string& replacement) {
  return ReplaceAllT(std::move(text), search, replacement);
}

unsigned xCountChar(const std::wstring& text, wchar_t ch) {
  unsigned n = 0;
  for (wchar_t c : text) n += (c == ch);
  return n;
}

unsigned xCountCharA(const std::string& text, char ch) {
  unsigned n = 0;
  for (char c : text) n += (c == ch);
  return n;
}

void xSplit(const std::wstring& text, const std::wstring& separator,
            std::vector<std::wstring>& pieces) {
  SplitT(text, separator, pieces);
}

void xSplitA(const std::string& text, const std::string& separator,
             std::vector<std::string>& pieces) {
  SplitT(text, separator, pieces);
}

unsigned xSplitByChar(const wchar_t* text, wchar_t separator, std::vector<std::wstring>& pieces) {
  return SplitByCharT(text, separator, pieces);
}

unsigned xSplitByCharA(const char* text, char separator, std::vector<std::string>& pieces) {
  return SplitByCharT(text, separator, pieces);
}

std::wstring xTrimLeft(const std::wstring& text) { return TrimLeftT(text); }
std::wstring xTrimRight(const std::wstring& text) { return TrimRightT(text); }
std::wstring xTrim(const std::wstring& text) { return TrimLeftT(TrimRightT(text)); }
std::string xTrimLeftA(const std::string& text) { return TrimLeftT(text); }
std::string xTrimRightA(const std::string& text) { return TrimRightT(text); }
std::string xTrimA(const std::string& text) { return TrimLeftT(TrimRightT(text)); }

std::wstring xToLower(std::wstring text) { return FoldT(std::move(text), false); }
std::wstring xToUpper(std::wstring text) { return FoldT(std::move(text), true); }
std::string xToLowerA(std::string text) { return FoldT(std::move(text), false); }
std::string xToUpperA(std::string text) { return FoldT(std::move(text), true); }

int xCompare(const std::wstring& a, const std::wstring& b) {
  // Compare by unsigned value whatever wchar_t's signedness.
  size_t n = std::min(a.size(), b.size());
  // The first differing character decides, whatever the lengths.
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned long>(a[i]), y = static_cast<unsigned long>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is the beginning of the other, the shorter sorts first: ab before abc.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Folding is ASCII-only, so accented letters that differ in case still compare as different.
int xCompareNoCase(const std::wstring& a, const std::wstring& b) {
  return xCompare(xToLower(a), xToLower(b));
}

// Splits at the first equals sign, so a = b=c gives key a and value b=c. Without one, key and
// value keep their old contents. An empty key is accepted.
bool xSplitKeyValue(const std::wstring& line, std::wstring& key, std::wstring& value) {
  size_t p = line.find(L'=');
  if (p == std::wstring::npos) return false;
  key = xTrim(line.substr(0, p));
  value = xTrim(line.substr(p + 1));
  return true;
}

unsigned xParseKeyValueLines(const std::vector<std::wstring>& lines,
                             std::map<std::wstring, std::wstring>& map) {
  std::wstring key, value;
  for (const auto& line : lines) {
    // A later line with the same key overwrites the earlier one, and lines without an equals sign
    // are skipped.
    if (xSplitKeyValue(line, key, value)) map[key] = value;
  }
  // Entries that were in the map before the call are counted as well.
  return static_cast<unsigned>(map.size());
}

// The first matching line wins, where xParseKeyValueLines keeps the last. Keys in the lines are
// trimmed but the argument is not, so it must come without outer blanks. An empty result can mean
// a missing key or an empty value.
std::wstring xGetKeyValue(const std::vector<std::wstring>& lines, const std::wstring& key) {
  std::wstring k, v;
  for (const auto& line : lines) {
    if (xSplitKeyValue(line, k, v) && k == key) return v;
  }
  return {};
}

std::wstring xJoinKeyValues(const std::map<std::wstring, std::wstring>& map,
                            const std::wstring& separator) {
  return JoinT(map, separator);
}

std::string xJoinKeyValuesA(const std::map<std::string, std::string>& map,
                            const std::string& separator) {
  return JoinT(map, separator);
}
