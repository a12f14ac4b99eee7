/*
 * Checks the text, calendar and tick helpers on fixed inputs. St builds a SYSTEMTIME from its
 * parts and Text prints one, so most time checks compare whole texts and not single fields. The
 * conversions to and from seconds since 1970 depend on the local zone, so their test sets TZ
 * itself and restores it afterwards.
 */
#include "foundation/TextTimeFuncs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD ms = 0) {
  // The 0 is wDayOfWeek, which lies between month and day; helpers that produce a time are
  // expected to fill it in.
  return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

std::string Text(const SYSTEMTIME& st) { return SysTimeToString(st).GetString(); }

}  // namespace

TEST(TextFuncs, DigitsAndHex) {
  EXPECT_TRUE(IsDigitString("0123"));
  // Empty text passes, so a caller that needs a digit must check the length too.
  EXPECT_TRUE(IsDigitString(""));
  EXPECT_FALSE(IsDigitString("12a"));
  EXPECT_FALSE(IsDigitString(" 1"));
  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('f'), 15);  // lower-case digits count too
  // A character that is no hex digit gives 0, just as '0' does; the result cannot tell them apart.
  EXPECT_EQ(HexDigitValue('g'), 0);
  EXPECT_EQ(HexByteValue('7', 'F'), 127);
  EXPECT_EQ(HexByteValue('7', 'f'), 127);
  EXPECT_EQ(HexByteValue('a', 'b'), 0xAB);
}

TEST(TextFuncs, InPlaceChanges) {
  // The last byte is outside ASCII and has to stay unchanged both ways.
  char a[] = "abC\xe9";
  ToUpperInPlace(a);
  EXPECT_STREQ(a, "ABC\xe9");
  ToLowerInPlace(a);
  EXPECT_STREQ(a, "abc\xe9");
  char r[] = "a-b-c";
  ReplaceChar(r, '-', '+');
  EXPECT_STREQ(r, "a+b+c");
  // Asking to replace NUL does nothing; replacing the terminator would leave the text without an
  // end.
  ReplaceChar(r, '\0', 'x');
  EXPECT_STREQ(r, "a+b+c");
}

TEST(TextFuncs, Split) {
  using V = std::vector<std::string>;
  // n separators give n + 1 parts: "a,,b," has three and yields four, the last one empty. Empty
  // text yields one empty part.
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"a,b", {"a", "b"}}, {"a,,b,", {"a", "", "b", ""}}, {"", {""}}, {"x;", {"x;"}},
  };
  for (const auto& c : cases) {
    V got;
    SplitString(c.text, ',', got);
    EXPECT_EQ(got, c.want) << c.text;
  }
  V semi;
  SplitString("x;", ';', semi);
  EXPECT_EQ(semi, (V{"x", ""}));
  std::vector<std::wstring> w;
  // The wide form drops an empty part at the end but keeps those in the middle, so "x;" gives one
  // part here and two in the narrow form.
  SplitStringW(L"x;", L';', w);
  EXPECT_EQ(w, (std::vector<std::wstring>{L"x"}));
  w.clear();
  SplitStringW(L"a,b,", L',', w);
  EXPECT_EQ(w, (std::vector<std::wstring>{L"a", L"b"}));
  w.clear();
  SplitStringW(L"", L',', w);
  EXPECT_TRUE(w.empty());
  w.clear();
  SplitStringW(L"1&&2", L'&', w);
  EXPECT_EQ(w, (std::vector<std::wstring>{L"1", L"", L"2"}));
}

TEST(TimeFuncs, Texts) {
  SYSTEMTIME zero = {};
  EXPECT_EQ(Text(zero), "1970-01-01 00:00:00");
  EXPECT_EQ(zero.wYear, 0);  // the caller's value stays as it was
  EXPECT_EQ(zero.wMonth, 0);
  EXPECT_EQ(Text(St(2024, 3, 5, 7, 8, 9)), "2024-03-05 07:08:09");
  // A short year is padded with a blank, not with a zero.
  EXPECT_EQ(std::string(SysDateToString(St(999, 3, 5, 0, 0, 0)).GetString()), " 999-03-05");
  EXPECT_EQ(std::string(NowString().GetString()).size(), 19u);
}

TEST(TimeFuncs, AddSeconds) {
  SYSTEMTIME out;
  // 23:59:30 plus 60 seconds is 00:00:30 on the next day, which is 29 February in a leap year. The
  // milliseconds carry over, and the weekday is worked out: Thursday is 4, counted from Sunday as
  // 0.
  SysTimeAddSeconds(&out, St(2024, 2, 28, 23, 59, 30, 250), 60);
  EXPECT_EQ(Text(out), "2024-02-29 00:00:30");
  EXPECT_EQ(out.wMilliseconds, 250);
  EXPECT_EQ(out.wDayOfWeek, 4);
  SysTimeAddSeconds(&out, St(2024, 3, 1, 0, 0, 30), -60);
  EXPECT_EQ(Text(out), "2024-02-29 23:59:30");
  // 2147483647 seconds are 24855 days and 03:14:07, so the sum needs more than 32 bits.
  SysTimeAddSeconds(&out, St(2024, 1, 1, 0, 0, 0), INT32_MAX);
  EXPECT_EQ(Text(out), "2092-01-19 03:14:07");
  SYSTEMTIME bad = St(2024, 2, 30, 0, 0, 0);
  SysTimeAddSeconds(&out, bad, 1);
  // 30 February does not exist; the day comes through as 30 and does not roll over into March.
  EXPECT_EQ(out.wDay, 30);
}

TEST(TimeFuncs, DiffAndCompare) {
  EXPECT_EQ(SysTimeDiffSeconds(St(2024, 1, 1, 10, 0, 1, 900), St(2024, 1, 1, 10, 0, 0, 0)), 1);
  // The times lie 1.9 seconds apart and give -1; rounding down would give -2.
  EXPECT_EQ(SysTimeDiffSeconds(St(2024, 1, 1, 10, 0, 0, 0), St(2024, 1, 1, 10, 0, 1, 900)), -1);
  EXPECT_EQ(CompareSysTime(St(2024, 1, 1, 10, 0, 0, 100), St(2024, 1, 1, 10, 0, 0, 900)), 0);
  EXPECT_EQ(CompareSysTime(St(2024, 1, 2, 0, 0, 0), St(2024, 1, 1, 0, 0, 0)), 1);
  EXPECT_EQ(CompareSysTime(St(2024, 1, 1, 0, 0, 0), St(2024, 1, 2, 0, 0, 0)), -1);
  // 100 years apart: no 32-bit wrap of the difference, and the order holds.
  SYSTEMTIME a = St(2100, 1, 1, 0, 0, 0), b = St(2000, 1, 1, 0, 0, 0);
  // 36525 days, 25 of the years being leap years, times 86400. This is above INT32_MAX.
  EXPECT_EQ(SysTimeDiffSeconds(a, b), 3155760000LL);
  EXPECT_EQ(CompareSysTime(a, b), 1);
  EXPECT_EQ(CompareSysTime(b, a), -1);
}

TEST(TimeFuncs, TimeTRoundTripsWithSummerTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  // Makes the C library take up the new TZ value.
  tzset();
  SYSTEMTIME st;
  TimeToSysTime(&st, 1719835200);  // 2024-07-01 12:00 UTC, 08:00 summer time
  EXPECT_EQ(Text(st), "2024-07-01 08:00:00");
  EXPECT_EQ(st.wDayOfWeek, 1);
  EXPECT_EQ(st.wMilliseconds, 0);
  EXPECT_EQ(SysTimeToTime(st), 1719835200);
  SYSTEMTIME winter = St(2024, 1, 15, 7, 0, 0);
  // 07:00 is five hours behind UTC in winter but four in summer. SYSTEMTIME has no summer time
  // flag, so the offset has to come from the date.
  EXPECT_EQ(SysTimeToTime(winter), 1705320000);  // 12:00 UTC
  SYSTEMTIME early = St(1960, 6, 1, 0, 0, 0);
  int64_t t = SysTimeToTime(early);
  EXPECT_LT(t, 0);
  TimeToSysTime(&st, t);
  EXPECT_EQ(Text(st), "1960-06-01 00:00:00");
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(TickFuncs, Tick32Wraps) {
  DWORD start = 0xFFFFFF00u;
  // The plain difference modulo 2^32 would be 0x110, or 272 ms, far below the limit. This form
  // still answers true because the tick lies below the start.
  EXPECT_TRUE(IsTick32Elapsed(&start, 0x00000010u, 1000000));  // below the start: true
  DWORD s2 = 100;
  EXPECT_TRUE(IsTick32Elapsed(&s2, 400, 300));
  // The call before must leave the start at 100: had it moved to 400, then 399 would lie below it
  // and count as elapsed.
  EXPECT_FALSE(IsTick32Elapsed(&s2, 399, 300));
  // The clock form measures modulo 2^32, so a start just "before" a wrap works.
  DWORD now = GetTickCount32();
  DWORD before = now - 272;
  EXPECT_TRUE(IsTick32Elapsed(&before, 272));
  EXPECT_FALSE(IsTick32Elapsed(&before, 3600000));
}
