/*
 * Converts between raw bytes and percent-coded text in a single pass each way, with the
 * hexadecimal digit helpers shared by both.
 */
#include "service/http/HttpUrlCodec.h"

namespace http {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char HexDigitChar(int value) { return "0123456789ABCDEF"[value & 0x0F]; }

}  // namespace http

using http::HexDigitChar;
using http::HexDigitValue;

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = -1, lo = -1;
    if (text[i] == '%' && text.size() - i > 2) {
      hi = HexDigitValue(text[i + 1]);
      lo = HexDigitValue(text[i + 2]);
    }
    // A rejected "%" is copied alone and the next character is looked at afresh, so "%%41" becomes
    // "%A".
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own step passes the "%". Decoded output is not read again,
    // so "%2541" gives "%41".
    i += 2;
  }
  return out;
}

std::string UrlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned, so that a byte above 0x7F is never negative in the comparisons and the shift: 0xE4
  // becomes "%E4".
  for (unsigned char c : text) {
    bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                c == '/' || c == '.';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HexDigitChar(c >> 4));
      out.push_back(HexDigitChar(c));
    }
  }
  return out;
}
