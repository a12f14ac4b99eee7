/*
 * Converts between UTF-8 and wide text, one wide character per code point, and replaces what
 * cannot be converted instead of failing. This relies on a wchar_t of 32 bits, as on Linux.
 * Neither direction reports an error, so a caller that must know about bad input has to look for
 * U+FFFD.
 */
#include "platform/win/CodePage.h"

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Takes 6 bits per trailing byte, high bits first: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

std::wstring CodePageToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte tell how many bytes follow; -1 marks a byte that cannot start
    // a sequence.
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const unsigned char cb = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((cb & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    // Testing ok first keeps -1 from being used as an index.
    if (ok && (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out += static_cast<wchar_t>(kReplacement);
      // Skips one byte only, so a valid character after a broken lead survives: E2 41 gives U+FFFD
      // and "A".
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string WideToCodePage(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // Surrogate pairs are not joined; each half becomes its own U+FFFD.
  for (wchar_t w : text) AppendUtf8(out, static_cast<char32_t>(w));
  return out;
}
