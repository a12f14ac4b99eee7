/*
 * Converts between UTF-8 and wide text one code point at a time, whatever code page is passed.
 * Both public functions walk the source once, and with an output size of 0 the same walk just
 * counts units, so a measured size matches the later write. Decoding and encoding replace what is
 * not a valid code point with U+FFFD instead of failing.
 */
#include "platform/win/WinCodePage.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[0..n); returns its length (at least 1) and the code point,
// U+FFFD for a malformed sequence (the maximal valid prefix is consumed).
int DecodeUtf8(const unsigned char* s, int n, char32_t* cp) {
  unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int len;
  char32_t v;
  // Range allowed for the next byte. Some lead bytes narrow it for the second byte: E0 and F0 to
  // refuse overlong forms, F4 to stay at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could start only overlong forms of ASCII, so they fall through to the malformed
  // case.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    *cp = kReplacement;
    return 1;
  }
  for (int i = 1; i < len; ++i) {
    if (i >= n || s[i] < lo || s[i] > hi) {
      *cp = kReplacement;
      // The offending byte is not consumed, because it may start a character of its own: E2 41
      // gives U+FFFD and then 'A'.
      return i;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    v = (v << 6) | (s[i] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  *cp = v;
  return len;
}

int EncodeUtf8(char32_t cp, char* out) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
  if (cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

int MultiByteToWideChar(UINT, DWORD, const char* src, int srcLen, wchar_t* dst, int dstLen) {
  if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0) return 0;
  // The terminating NUL is converted and counted too, so "abc" with length -1 returns 4.
  if (srcLen == -1) srcLen = static_cast<int>(std::strlen(src)) + 1;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  int count = 0;
  for (int i = 0; i < srcLen;) {
    char32_t cp;
    i += DecodeUtf8(s + i, srcLen - i, &cp);
    if (dstLen > 0) {
      if (count >= dstLen) return 0;
      dst[count] = static_cast<wchar_t>(cp);
    }
    ++count;
  }
  return count;
}

int WideCharToMultiByte(UINT, DWORD, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char*, BOOL* usedDefault) {
  if (usedDefault != nullptr) *usedDefault = FALSE;
  if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0) return 0;
  if (srcLen == -1) srcLen = static_cast<int>(std::wcslen(src)) + 1;
  int count = 0;
  char buf[4];
  for (int i = 0; i < srcLen; ++i) {
    char32_t cp = static_cast<char32_t>(src[i]);
    // Wide text may carry UTF-16 pairs (texts from peers); join them.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < srcLen) {
      char32_t low = static_cast<char32_t>(src[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An
        // unpaired half reaches EncodeUtf8 as it is and becomes U+FFFD.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    int n = EncodeUtf8(cp, buf);
    if (dstLen > 0) {
      // Checked for the whole sequence, so a character is not split at the end of the buffer.
      if (count + n > dstLen) return 0;
      std::memcpy(dst + count, buf, n);
    }
    count += n;
  }
  return count;
}
