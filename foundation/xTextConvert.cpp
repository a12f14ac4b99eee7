/*
 * Converts text through two-step code page calls, first asking for the size and then filling a
 * zeroed buffer. Wide number parsers narrow their text and share the strtoll and strtod wrappers
 * with the narrow ones, so both forms follow the same rules. Two families of text conversion
 * differ on empty or failed input: xW2A and xA2W give a blank, those built directly on ToWide and
 * ToNarrow give empty text. Functions that combine them inherit the result of the last step. The
 * raw buffer functions at the end rely on the caller for enough room.
 */
#include "foundation/xTextConvert.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/xStringUtils.h"
#include "platform/win/WinCodePage.h"

namespace {

const std::string kBlankA = " ";
const std::wstring kBlankW = L" ";

// Size query up to the first NUL, then the conversion into a zeroed buffer one unit longer.
std::wstring ToWide(UINT cp, const std::string& text) {
  if (text.empty()) return {};
  // Length -1 reads up to the terminating NUL and counts it in n, so text behind an embedded NUL
  // is dropped.
  int n = MultiByteToWideChar(cp, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::vector<wchar_t> buf(n + 1, L'\0');
  if (MultiByteToWideChar(cp, 0, text.c_str(), -1, buf.data(), n) <= 0) return {};
  return std::wstring(buf.data());
}

std::string ToNarrow(UINT cp, const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(cp, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::vector<char> buf(n + 1, '\0');
  if (WideCharToMultiByte(cp, 0, text.c_str(), -1, buf.data(), n, nullptr, nullptr) <= 0) return {};
  return std::string(buf.data());
}

// Narrows for the number parsers; a character without a single-byte form becomes 0xFF,
// which no number contains.
std::string NarrowDigits(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    // wchar_t is signed on some platforms, hence the lower bound as well.
    out.push_back(c >= 0 && c < 0x80 ? static_cast<char>(c) : static_cast<char>(0xFF));
  }
  return out;
}

bool ParseInt64(const std::string& text, int base, int64_t* value) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, base);
  // end == s means that no number was read. Trailing text is accepted: "12abc" gives 12. errno is
  // cleared beforehand because strtoll sets it on failure but does not reset it on success.
  if (end == s || errno == ERANGE) return false;
  *value = v;
  return true;
}

double ParseDouble(const std::string& text, double def) {
  if (text.empty()) return def;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  if (end == s || errno == ERANGE) return def;
  return v;
}

}  // namespace

std::string xW2A(const std::wstring& text) {
  if (text.empty()) return kBlankA;
  int len = static_cast<int>(text.size());
  // With an explicit length the call writes no terminator; the zeroed spare units of buf supply it
  // for the string built at the end.
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
  if (n == 0) return kBlankA;
  std::vector<char> buf(n + 3, '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text.data(), len, buf.data(), n, nullptr, nullptr) == 0) {
    return kBlankA;
  }
  return std::string(buf.data());
}

std::wstring xA2W(const std::string& text) {
  if (text.empty()) return kBlankW;
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return kBlankW;
  std::vector<wchar_t> buf(n + 1, L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buf.data(), n) <= 0) return kBlankW;
  return std::wstring(buf.data());
}

std::wstring xA2W(const char* text) {
  if (text == nullptr) return {};
  return xA2W(std::string(text));
}

std::string xWideToAnsi(const std::wstring& text) { return ToNarrow(CP_ACP, text); }
std::wstring xAnsiToWide(const std::string& text) { return ToWide(CP_ACP, text); }
std::wstring xUtf8ToWide(const std::string& text) { return ToWide(CP_UTF8, text); }
std::string xWideToUtf8(const std::wstring& text) { return ToNarrow(CP_UTF8, text); }
std::string xUtf8ToAnsi(const std::string& text) { return xW2A(xUtf8ToWide(text)); }
std::string xUtf8ToAnsiDirect(const std::string& text) {
  return ToNarrow(CP_ACP, ToWide(CP_UTF8, text));
}
std::string xAnsiToUtf8(const std::string& text) { return xWideToUtf8(xA2W(text)); }

std::wstring xIntToStr(int32_t value) { return xFormat(L"%" PRId64, static_cast<int64_t>(value)); }
std::string xIntToStrA(int32_t value) { return xFormatA("%" PRId64, static_cast<int64_t>(value)); }
std::wstring xInt64ToStr(int64_t value) { return xFormat(L"%" PRId64, value); }
std::string xInt64ToStrA(int64_t value) { return xFormatA("%" PRId64, value); }
// %g keeps six significant digits, so 1234567 becomes "1.23457e+06"; the text does not always read
// back as the same value.
std::wstring xDoubleToStr(double value) { return xFormat(L"%g", value); }
std::string xDoubleToStrA(double value) { return xFormatA("%g", value); }

int32_t xStrToInt(const std::wstring& text, int32_t def) {
  return xStrToIntA(NarrowDigits(text), def);
}

int32_t xStrToIntA(const std::string& text, int32_t def) {
  int64_t v;
  if (!ParseInt64(text, 10, &v)) return def;
  // The unsigned casts cut to the low 32 bits instead of clamping: "4294967297" gives 1 and
  // "3000000000" gives -1294967296.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int64_t xStrToInt64(const std::wstring& text, int64_t def) {
  return xStrToInt64A(NarrowDigits(text), def);
}

int64_t xStrToInt64A(const std::string& text, int64_t def) {
  int64_t v;
  return ParseInt64(text, 10, &v) ? v : def;
}

double xStrToDouble(const std::wstring& text, double def) {
  return ParseDouble(NarrowDigits(text), def);
}

double xStrToDoubleA(const std::string& text, double def) { return ParseDouble(text, def); }

double xStrToDoubleLoose(const std::wstring& text) {
  constexpr double kSentinel = 305419896.0;
  // The sentinel serves as the default, so getting it back means the strict reader gave up and the
  // manual scan below takes over. A text that really holds this number takes the same path.
  double r = xStrToDouble(text, kSentinel);
  if (r != kSentinel) return r;
  std::wstring s = xTrim(xReplaceAll(text, L",", L"."));
  bool negative = false, fraction = false, anyDigit = false;
  double v = 0;
  int decimals = 0;
  // For ",25" the comma has become a point: it starts the fraction, the digits make v = 25 with
  // decimals = 2, and two divisions by ten give 0.25. A minus sets the sign, any other non-digit
  // also starts the fraction, and characters after the sixteenth are ignored.
  for (size_t i = 0; i < s.size() && i < 16; ++i) {
    wchar_t c = s[i];
    if (c == L'-') {
      negative = true;
    } else if (c >= L'0' && c <= L'9') {
      v = v * 10 + (c - L'0');
      anyDigit = true;
      if (fraction) ++decimals;
    } else {
      fraction = true;
    }
  }
  if (!anyDigit) return 0;
  for (int i = 0; i < decimals; ++i) v /= 10;
  return negative ? -v : v;
}

int32_t xHexToIntA(const std::string& text) {
  int64_t v;
  // Base 16 takes the digits with or without "0x". Reading 64 bits first lets "FFFFFFFF" through,
  // which the casts turn into -1.
  if (!ParseInt64(text, 16, &v)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

uint32_t xHexStrToUIntA(const std::string& text, uint32_t def) {
  std::string s = xToLowerA(text);
  // The scan pattern demands the prefix, so it is added when absent; lowering the text first lets
  // "0X" count as present. "1F" becomes "0x1f" and gives 31.
  if (s.compare(0, 2, "0x") != 0) s = "0x" + s;
  unsigned v = 0;
  return std::sscanf(s.c_str(), "0x%x", &v) == 1 ? v : def;
}

uint32_t xColorFromTextA(const std::string& text) {
  if (text.size() != 7) return 0;
  uint32_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    // "#FF8000" yields the pairs FF, 80 and 00, packed as 0x0080FF. A pair without a leading hex
    // digit counts as 0, and the first character is not checked.
    rgb[i] = static_cast<uint32_t>(xHexToIntA("0x" + text.substr(1 + 2 * i, 2))) & 0xFF;
  }
  return rgb[0] | rgb[1] << 8 | rgb[2] << 16;
}

uint32_t xColorFromText(const std::wstring& text) { return xColorFromTextA(xW2A(text)); }

// out must hold 2 * length + 1 characters, and at least one when length is zero or negative, since
// the NUL is written in that case too. The result does not count the NUL.
int xBytesToHexBufA(const unsigned char* data, int length, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (length <= 0) {
    out[0] = '\0';
    return 0;
  }
  for (int i = 0; i < length; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  out[2 * length] = '\0';
  return 2 * length;
}

std::string xBytesToHexA(const unsigned char* data, int length) {
  if (length <= 0) return {};
  std::string out(2 * static_cast<size_t>(length) + 1, '\0');
  // The buffer had one character extra for the NUL; the returned count cuts it off again.
  out.resize(xBytesToHexBufA(data, length, out.data()));
  return out;
}

std::wstring xBytesToHex(const unsigned char* data, unsigned length) {
  if (length & (1u << 30)) return {};
  std::string hex(2 * static_cast<size_t>(length) + 1, '\0');
  hex.resize(xBytesToHexBufA(data, static_cast<int>(length), hex.data()));
  // With length 0 hex is empty and xA2W makes it a single blank, where xBytesToHexA gives empty
  // text.
  return xA2W(hex);
}

// Without a positive limit, out needs room for half the text length, rounded up.
int xHexToBytesA(const char* text, unsigned char* out, int limit) {
  if (text == nullptr || text[0] == '\0') return 0;
  int count = 0;
  unsigned value = 0;  // not reset: a pair that is no hex repeats the byte before it
  for (const char* p = text; *p != '\0';) {
    if (limit > 0 && count >= limit) break;
    char pair[3] = {p[0], p[1], '\0'};
    std::sscanf(pair, "%2x", &value);
    out[count++] = static_cast<unsigned char>(value);
    // An odd last character forms a byte alone, "ABC" giving 0xAB and 0x0C. Stopping here keeps p
    // from stepping over the NUL.
    if (p[1] == '\0') break;
    p += 2;
  }
  return count;
}

void xGatherBytes(const int* index, int count, const char* source, char* target) {
  for (int i = 0; i < count; ++i) target[i] = source[index[i]];
}

// Undoes xGatherBytes when index is a permutation: with {2, 0, 1}, gathering "abc" gives "cab" and
// scattering that gives "abc". The buffers must not overlap.
void xScatterBytes(const int* index, int count, const char* source, char* target) {
  for (int i = 0; i < count; ++i) target[index[i]] = source[i];
}

char* xStrNCopyA(const char* source, int length, char* target) {
  std::strncpy(target, source, length);
  // strncpy adds no NUL when source has length or more characters, so target needs length + 1
  // bytes.
  target[length] = '\0';
  return target;
}
