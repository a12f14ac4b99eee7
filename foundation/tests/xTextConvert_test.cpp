/*
 * Checks conversions between wide text, UTF-8 and the ANSI code page, then between text and
 * numbers, hex digits, colours and raw bytes. The ANSI code page is UTF-8 here, so those
 * conversions share the same expected bytes. Several functions that look alike differ in their
 * answer to empty or unreadable input: some give a blank, some empty text, some zero and some the
 * caller's fallback. Callers may rely on either form, so the tables fix these differences one by
 * one.
 */
#include "foundation/xTextConvert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

// xW2A, xA2W, xUtf8ToAnsi and xAnsiToUtf8 turn empty text into a single blank, while the others
// keep it empty. A null pointer given to xA2W yields empty text, unlike "".
TEST(xCodePage, EmptyAndBlankRules) {
  EXPECT_EQ(xW2A(L""), " ");
  EXPECT_EQ(xA2W(std::string()), L" ");
  EXPECT_EQ(xA2W(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(xA2W(""), L" ");
  EXPECT_EQ(xWideToAnsi(L""), "");
  EXPECT_EQ(xAnsiToWide(""), L"");
  EXPECT_EQ(xUtf8ToWide(""), L"");
  EXPECT_EQ(xWideToUtf8(L""), "");
  EXPECT_EQ(xUtf8ToAnsi(""), " ");
  EXPECT_EQ(xUtf8ToAnsiDirect(""), "");
  EXPECT_EQ(xAnsiToUtf8(""), " ");
}

TEST(xCodePage, RoundTrips) {
  const std::wstring wide = L"Stra\u00dfe \u4E2D\u6587 \U0001F600 \u0416";
  // The literal is split after \x9f because the following "e" would otherwise be read as another
  // hex digit.
  const std::string utf8 = "Stra\xc3\x9f" "e \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 \xd0\x96";
  EXPECT_EQ(xWideToUtf8(wide), utf8);
  EXPECT_EQ(xUtf8ToWide(utf8), wide);
  EXPECT_EQ(xW2A(wide), utf8);  // the ANSI code page is UTF-8
  EXPECT_EQ(xA2W(utf8), wide);
  EXPECT_EQ(xUtf8ToAnsi(utf8), utf8);
  EXPECT_EQ(xAnsiToUtf8(utf8), utf8);
  EXPECT_EQ(xUtf8ToAnsiDirect(utf8), utf8);
}

TEST(xCodePage, EmbeddedNulCutsText) {
  std::wstring w = L"ab";
  // The NUL is added separately, since in a plain literal it would end the text. Conversion stops
  // there although the string is five characters long.
  w.push_back(L'\0');
  w += L"cd";
  EXPECT_EQ(xW2A(w), "ab");
  EXPECT_EQ(xWideToUtf8(w), "ab");
}

TEST(xCodePage, InvalidUtf8BecomesReplacement) {
  struct Case {
    const char* in;
    const wchar_t* want;
  } cases[] = {
      {"a\xff" "b", L"a\uFFFDb"},          // byte that never starts a sequence
      {"\xc3", L"\uFFFD"},                 // truncated at the end
      {"\xc0\xaf", L"\uFFFD\uFFFD"},       // overlong "/" stays no "/"
      {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xe4\xb8" "x", L"\uFFFDx"},        // broken sequence keeps the next character
      {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  // A cut-off but valid beginning, such as E4 B8, becomes one U+FFFD. Bytes that cannot begin a
  // valid sequence are replaced one by one, so the encoded surrogate gives three.
  for (const auto& c : cases) EXPECT_EQ(xUtf8ToWide(c.in), c.want) << c.in;
  // Wide values that are no character come out as U+FFFD, never as raw bytes.
  std::wstring bad;
  bad.push_back(static_cast<wchar_t>(0xD800));
  bad.push_back(static_cast<wchar_t>(0x110000));
  EXPECT_EQ(xWideToUtf8(bad), "\xef\xbf\xbd\xef\xbf\xbd");
  // A UTF-16 pair in wide text is joined.
  std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one character of four bytes.
  EXPECT_EQ(xWideToUtf8(pair), "\xf0\x9f\x98\x80");
}

TEST(xNumbers, ToText) {
  EXPECT_EQ(xIntToStrA(-5), "-5");
  EXPECT_EQ(xIntToStr(INT32_MIN), L"-2147483648");
  EXPECT_EQ(xInt64ToStrA(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(xInt64ToStr(1234567890123LL), L"1234567890123");
  EXPECT_EQ(xDoubleToStrA(0.1), "0.1");
  EXPECT_EQ(xDoubleToStrA(1234567.0), "1.23457e+06");
  EXPECT_EQ(xDoubleToStr(2.5), L"2.5");
}

// -9 is the fallback, given when no ASCII digit can be read or the number exceeds 64 bits.
// 4294967297 fits 64 bits but not 32, so its low 32 bits are kept: 2^32 + 1 gives 1. Text after
// the digits is ignored.
TEST(xNumbers, StrToIntTable) {
  struct Case {
    const wchar_t* text;
    int32_t want;
  } cases[] = {
      {L"42abc", 42}, {L"abc", -9},  {L" 7", 7},     {L"+5", 5},    {L"-12", -12},
      {L"", -9},      {L"99999999999999999999", -9}, {L"4294967297", 1},
      {L"\u0661", -9}, {L"\t\n3", 3}, {L"-", -9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xStrToInt(c.text, -9), c.want) << static_cast<int>(c.text[0]);
    EXPECT_EQ(xStrToIntA(xWideToUtf8(c.text), -9), c.want);
  }
  EXPECT_EQ(xStrToInt64(L"-9223372036854775808", 0), INT64_MIN);
  // One above the largest 64-bit value, so the fallback 3 is returned, not a clamped number.
  EXPECT_EQ(xStrToInt64A("9223372036854775808", 3), 3);
  EXPECT_EQ(xStrToInt64A("12x", 3), 12);
  EXPECT_EQ(xStrToInt64(L"", 3), 3);
}

TEST(xNumbers, StrToDouble) {
  // A comma is no decimal sign here: reading stops at it and gives 1.
  EXPECT_EQ(xStrToDouble(L"1,5", -1), 1.0);
  EXPECT_EQ(xStrToDouble(L"abc", -1), -1.0);
  EXPECT_EQ(xStrToDouble(L"", -1), -1.0);
  EXPECT_EQ(xStrToDoubleA("2.25e2", 0), 225.0);
  EXPECT_EQ(xStrToDoubleA("1e999", 7), 7.0);
  // A value too small to represent counts as a failure just like one too large.
  EXPECT_EQ(xStrToDoubleA("1e-999", 7), 7.0);
}

// A leading comma starts a fraction, so ",5" is 0.5, but a comma after digits ends the number, so
// "1,5" is 1. There is no fallback argument; unreadable text gives 0.
TEST(xNumbers, StrToDoubleLoose) {
  struct Case {
    const wchar_t* text;
    double want;
  } cases[] = {
      {L"1,5", 1.0}, {L",5", 0.5}, {L"-,25", -0.25}, {L"abc", 0.0}, {L"x1.2", 0.12},
      {L"", 0.0},    {L"3.5", 3.5}, {L" ,75\r\n", 0.75},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(xStrToDoubleLoose(c.text), c.want) << c.want;
}

TEST(xNumbers, Hex) {
  EXPECT_EQ(xHexToIntA("ff"), 255);
  EXPECT_EQ(xHexToIntA("0x10"), 16);
  EXPECT_EQ(xHexToIntA(""), 0);
  EXPECT_EQ(xHexToIntA("zz"), 0);
  // Only the low 32 bits survive: 0x100000001 gives 1. This function answers unreadable text with
  // 0, whereas xHexStrToUIntA below returns its fallback.
  EXPECT_EQ(xHexToIntA("100000001"), 1);
  for (const char* t : {"1F", "0x1f", "0X1F", "1f"}) EXPECT_EQ(xHexStrToUIntA(t, 9), 31u) << t;
  EXPECT_EQ(xHexStrToUIntA("zz", 9), 9u);
  EXPECT_EQ(xHexStrToUIntA("", 9), 9u);
  EXPECT_EQ(xHexStrToUIntA("ffffffff", 9), 0xFFFFFFFFu);
}

TEST(xNumbers, Colour) {
  // Red ends up in the lowest byte: FF, 80, 00 become 0x0080FF, which is 33023. Without the
  // leading # the result is 0, and an unreadable pair such as "zz" counts as 0 for its channel
  // alone.
  EXPECT_EQ(xColorFromTextA("#FF8000"), 33023u);
  EXPECT_EQ(xColorFromTextA("FF8000"), 0u);
  EXPECT_EQ(xColorFromTextA("#0000ff"), 0xFF0000u);
  EXPECT_EQ(xColorFromTextA("#zz0102"), 0x020100u);
  EXPECT_EQ(xColorFromText(L"#010203"), 0x030201u);
}

TEST(xHex, BytesToHex) {
  const unsigned char b[] = {0x0A, 0xFF};
  EXPECT_EQ(xBytesToHexA(b, 2), "0AFF");
  EXPECT_EQ(xBytesToHexA(b, 0), "");
  EXPECT_EQ(xBytesToHex(b, 2), L"0AFF");
  EXPECT_EQ(xBytesToHex(b, 0), L" ");
  // The length is refused before any byte is read; the array holds just two.
  EXPECT_EQ(xBytesToHex(b, 1u << 30), L"");
  // Two bytes need four digits and a terminator, hence five places. A negative length still writes
  // the terminator.
  char out[5] = "zzzz";
  EXPECT_EQ(xBytesToHexBufA(b, 2, out), 4);
  EXPECT_STREQ(out, "0AFF");
  EXPECT_EQ(xBytesToHexBufA(b, -1, out), 0);
  EXPECT_STREQ(out, "");
}

TEST(xHex, HexToBytesKeepsToLimit) {
  unsigned char out[8] = {};
  // A limit of 0 means no limit, so the output must have room for the whole text.
  EXPECT_EQ(xHexToBytesA("0aff", out, 0), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // The limit bounds the bytes stored: nothing is written past it.
  unsigned char guard[4] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(xHexToBytesA("0aff", guard, 1), 1);
  EXPECT_EQ(guard[0], 0x0A);
  EXPECT_EQ(guard[1], 0x22);
  EXPECT_EQ(xHexToBytesA("", out, 0), 0);
  // A pair that is no hex repeats the byte before it; odd length reads the lone digit.
  EXPECT_EQ(xHexToBytesA("7fzz1", out, 0), 3);
  EXPECT_EQ(out[0], 0x7F);
  EXPECT_EQ(out[1], 0x7F);
  EXPECT_EQ(out[2], 0x01);
}

TEST(xBytes, GatherScatterCopy) {
  const int index[] = {2, 0, 1};
  char gathered[3], back[3];
  // Gathering reads by index, out[i] = in[index[i]], giving c, a, b. Scattering writes by index
  // and undoes it, because each position occurs once in the index.
  xGatherBytes(index, 3, "abc", gathered);
  EXPECT_EQ(std::string(gathered, 3), "cab");
  xScatterBytes(index, 3, gathered, back);
  EXPECT_EQ(std::string(back, 3), "abc");
  char t[6];
  std::memset(t, 'x', sizeof t);
  // The count does not include the terminator: with 4, the two letters are followed by zeros up to
  // the fifth byte, so the target needs count + 1 bytes.
  xStrNCopyA("ab", 4, t);
  EXPECT_EQ(std::string(t, 5), std::string("ab\0\0\0", 5));
  xStrNCopyA("abcdef", 3, t);
  EXPECT_STREQ(t, "abc");
}
