/*
 * Pins the behaviour of a date-time value: how it is built and clamped, parsed, formatted,
 * ordered, shifted by months or seconds, and converted to file time and time_t. Many tests put a
 * value through one operation and compare the resulting text, using Full where the day of week
 * matters too, since equality ignores that field. Tests that convert under a particular zone first
 * install a ZoneGuard, because the zone is process-wide state that later tests would otherwise
 * inherit.
 */
#include "foundation/xDateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/WinTime.h"

namespace {

// Sets TZ for one test and restores the previous zone afterwards.
class ZoneGuard {
 public:
  // The old value is copied into old_ before setenv runs, because the pointer from getenv may no
  // longer hold it afterwards. tzset then makes the C library take up the new TZ at once, as
  // localtime_r need not look at the variable by itself.
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Undoes the constructor by the two cases it told apart, then calls tzset so that the library's
  // cached zone follows the variable again.
  ~ZoneGuard() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one. An unset variable has to be removed again, as an empty
  // string can select another zone than no TZ at all.
  bool had_ = false;
  std::string old_;
};

// Puts all eight fields into one string, so that a single comparison also catches a stale day of
// week. Days count from 0 for Sunday: Tuesday 2024-03-05 ends in w2.
std::string Full(const xDateTime& v) {
  return xDateTime::FormatA("yyyy-mm-dd hh:mi:ss.ms", v) + " w" + std::to_string(v.GetDayOfWeek());
}

}  // namespace

// A year before 1899 replaces only the date, by 1899-12-30, and keeps the time of day: 1850-06-15
// 10:20:30.400 becomes 1899-12-30 10:20:30.400. The day of week follows the new date, a Saturday,
// hence w6.
TEST(xDateTime, ZeroDateAndClamp) {
  EXPECT_EQ(Full(xDateTime()), "1899-12-30 00:00:00.000 w6");
  EXPECT_EQ(Full(xDateTime::ZeroDate()), "1899-12-30 00:00:00.000 w6");
  EXPECT_EQ(Full(xDateTime(1850, 6, 15, 10, 20, 30, 400)), "1899-12-30 10:20:30.400 w6");
  // The day of week is the third member of SYSTEMTIME, before the day, so this reads 3 March 1700,
  // 01:02:03.004.
  SYSTEMTIME st = {1700, 3, 0, 3, 1, 2, 3, 4};
  EXPECT_EQ(Full(xDateTime(st)), "1899-12-30 01:02:03.004 w6");
  // A SYSTEMTIME at or after 1899 is taken as is, its day of week included.
  SYSTEMTIME odd = {2024, 3, 4, 5, 0, 0, 0, 0};
  // 5 March 2024 is a Tuesday, 2 in this count. Getting 4 back shows that this constructor does
  // not recalculate the field.
  EXPECT_EQ(xDateTime(odd).GetDayOfWeek(), 4);
  xDateTime v;
  v.SetDateTime(1000, 1, 1, 5, 6, 7, 8);
  EXPECT_EQ(Full(v), "1899-12-30 05:06:07.008 w6");
}

// The day of week is worked out from the date alone. The rows include the zero date, the leap day
// of 2000 and the first day of the year 3000, the last year that validation accepts.
TEST(xDateTime, DayOfWeekTable) {
  struct Case {
    WORD y, m, d;
    int dow;
  } cases[] = {{2024, 3, 5, 2}, {2000, 1, 1, 6}, {2000, 2, 29, 2}, {1970, 1, 1, 4},
               {1899, 12, 30, 6}, {2100, 12, 31, 5}, {2024, 6, 7, 5}, {3000, 1, 1, 3}};
  for (const auto& c : cases) EXPECT_EQ(xDateTime(c.y, c.m, c.d).GetDayOfWeek(), c.dow) << c.y;
}

TEST(xDateTime, Validation) {
  // 2000 divides by 400 and so has a 29 February; 1900 and 2100 divide by 100 but not by 400 and
  // have none.
  EXPECT_TRUE(xDateTime::IsValid(2000, 2, 29, 0, 0, 0, 0));
  EXPECT_FALSE(xDateTime::IsValid(1900, 2, 29, 0, 0, 0, 0));
  EXPECT_FALSE(xDateTime::IsValid(2100, 2, 29, 0, 0, 0, 0));
  EXPECT_FALSE(xDateTime::IsValid(3001, 1, 1, 0, 0, 0, 0));
  EXPECT_FALSE(xDateTime::IsValid(1898, 1, 1, 0, 0, 0, 0));
  EXPECT_FALSE(xDateTime::IsValid(2024, 1, 1, 24, 0, 0, 0));
  EXPECT_FALSE(xDateTime::IsValid(2024, 1, 1, 0, 0, 0, 1000));
  EXPECT_TRUE(xDateTime::IsValid(2024, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(xDateTime::GetDaysInMonth(2024, 2), 29);
  EXPECT_EQ(xDateTime::GetDaysInMonth(2023, 2), 28);
  EXPECT_EQ(xDateTime::GetDaysInMonth(2023, 4), 30);
  // A month outside 1 to 12 answers 0 days, so no day can be valid in it.
  EXPECT_EQ(xDateTime::GetDaysInMonth(2023, 13), 0);
}

// The date must be complete, while the time counts only if hour, minute and second are all there:
// "07:08" alone leaves midnight. Text after the seconds is ignored unless it is a number, which is
// taken as milliseconds. A field out of range refuses the whole text, even where the date by
// itself was good.
TEST(xDateTime, ParseTable) {
  struct Case {
    const wchar_t* text;
    const char* want;  // nullptr: refused, value unchanged
  } cases[] = {
      {L"2024-03-05 07:08:09", "2024-03-05 07:08:09.000"},
      {L"2024/03/05 07:08:09", "2024-03-05 07:08:09.000"},
      {L"2024-03-05 07:08:09 250", "2024-03-05 07:08:09.250"},
      {L"2024-03-05", "2024-03-05 00:00:00.000"},
      {L"2024-03-05 07", "2024-03-05 00:00:00.000"},
      {L"2024-03-05 07:08", "2024-03-05 00:00:00.000"},
      {L"2000-02-29 12:00:00", "2000-02-29 12:00:00.000"},
      {L"  2024-3-5   1:2:3", "2024-03-05 01:02:03.000"},
      {L"2024-03-05 07:08:09xyz", "2024-03-05 07:08:09.000"},
      {L"2024-03-05 25:00:00", nullptr},
      {L"2024-03-05 07:08:09 1000", nullptr},
      {L"1900-02-29", nullptr},
      {L"2024-13-01", nullptr},
      {L"3001-01-01", nullptr},
      {L"-2024-01-01", nullptr},
      {L"", nullptr},
      {L"2024-03", nullptr},
      {L"garbage", nullptr},
  };
  for (const auto& c : cases) {
    // Each field starts with a value of its own, so a refused parse that had already stored some
    // part of the text would show in the comparison below.
    xDateTime v(2011, 1, 2, 3, 4, 5, 6);
    bool ok = v.Parse(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(ok) << xDateTime::FormatA("yyyy", v);
      EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd hh:mi:ss.ms", v), "2011-01-02 03:04:05.006");
    } else {
      EXPECT_TRUE(ok) << c.want;
      EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd hh:mi:ss.ms", v), c.want);
      // Parsing has to set the day of week as well. It is compared with what the constructor
      // calculates for the same date, since the text form does not show it.
      EXPECT_EQ(v.GetDayOfWeek(), xDateTime(v.GetYear(), v.GetMonth(), v.GetDay()).GetDayOfWeek());
    }
  }
  xDateTime fallback(2020, 1, 1);
  // Text that cannot be parsed yields the fallback, or the zero date where no fallback is given.
  EXPECT_EQ(xDateTime(L"bad", fallback), fallback);
  EXPECT_EQ(xDateTime(L"2021-02-03", fallback), xDateTime(2021, 2, 3));
  EXPECT_EQ(xDateTime(L"bad"), xDateTime::ZeroDate());
}

TEST(xDateTime, FormatPatterns) {
  // Every field differs from the others, so a pattern that picked the wrong one cannot pass by
  // chance.
  xDateTime v(2024, 3, 5, 7, 8, 9, 4);
  struct Case {
    const wchar_t* pattern;
    const wchar_t* want;
  } cases[] = {
      {L"yyyy-mm-dd hh:mm:ss", L"2024-03-05 07:08:09"},
      {L"hh:mm", L"07:08"},
      {L"mm/dd", L"03/05"},
      {L"hh:mi:ss.ms", L"07:08:09.004"},
      {L"yyyymmdd", L"20240305"},
      {L"mm hh mm", L"03 07 08"},
      {L"", L""},
      {L"[x]", L"[x]"},
  };
  // "mm" means month or minute by its place: in "mm hh mm" the first is the month, 03, and the one
  // following the hour is the minute, 08. "mi" names the minute outright, and "ms" prints three
  // digits.
  for (const auto& c : cases) EXPECT_EQ(xDateTime::Format(c.pattern, v), c.want) << c.want;
  // The narrow form turns an empty pattern into one space, unlike the wide form above, so its
  // result cannot be tested for emptiness.
  EXPECT_EQ(xDateTime::FormatA("", v), " ");
  EXPECT_EQ(v.ToString(), L"2024-03-05 07:08:09");
  EXPECT_EQ(v.ToStringA(), "2024-03-05 07:08:09");
  SYSTEMTIME st = {1999, 12, 5, 31, 23, 59, 58, 7};
  EXPECT_EQ(xDateTime::FormatSysTime(L"yyyy-mm-dd hh:mm:ss.ms", &st), L"1999-12-31 23:59:58.007");
}

TEST(xDateTime, Rfc1123AndListing) {
  xDateTime v(2024, 6, 7, 8, 9, 10);
  // The day of the month is not padded here, while the time fields are: "7 Jun", but "08:09:10".
  EXPECT_EQ(v.ToRfc1123Date(), "Fri, 7 Jun 2024 08:09:10 GMT");
  xDateTime sep(2023, 9, 17, 1, 2, 3);
  EXPECT_EQ(sep.ToRfc1123Date(), "Sun, 17 Sep 2023 01:02:03 GMT");

  // The listing form shows the time for a date in the current year and the year for any other, so
  // the expected text has to be built from the clock.
  int thisYear = xDateTime::Now().GetYear();
  xDateTime now(static_cast<WORD>(thisYear), 6, 7, 8, 9, 10);
  EXPECT_EQ(now.ToListingDate(), "June 7 08:09");
  xDateTime other(static_cast<WORD>(thisYear - 1), 9, 3, 8, 9, 10);
  EXPECT_EQ(other.ToListingDate(), "Sept 3 " + std::to_string(thisYear - 1));
  // Fields outside the tables give empty names, never a read past them.
  SYSTEMTIME bad = {2024, 13, 9, 1, 0, 0, 0, 0};
  // Day of week 9 and month 13 both print as nothing, which leaves the leading comma and two
  // spaces before the year.
  EXPECT_EQ(xDateTime(bad).ToRfc1123Date(), ", 1  2024 00:00:00 GMT");
}

TEST(xDateTime, OrderingAndEquality) {
  xDateTime a(2024, 3, 5, 7, 8, 9, 1), b(2024, 3, 5, 7, 8, 9, 2);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(b >= a);
  EXPECT_FALSE(a == b);
  // The fields are packed as decimal digits, year first and three digits of milliseconds last, so
  // comparing two such numbers orders the times.
  EXPECT_EQ(a.ToInt64(), 20240305070809001LL);
  SYSTEMTIME s1 = *a.GetSysTime(), s2 = s1;
  // The two values differ only in the day of week, and the remainder keeps it within 0 to 6.
  // Neither equality nor order may take notice of it.
  s2.wDayOfWeek = static_cast<WORD>((s1.wDayOfWeek + 1) % 7);
  xDateTime x(s1), y(s2);
  EXPECT_TRUE(x == y);
  EXPECT_FALSE(x < y);
  EXPECT_FALSE(y < x);
}

TEST(xDateTime, SettersAndGetters) {
  xDateTime v(2024, 3, 5, 7, 8, 9, 123);
  // 3:25:07 is 12307 seconds. Setting them replaces hour, minute and second but leaves the 123
  // milliseconds alone, as SetTime with three arguments does below.
  v.SetSecondsOfDay(3 * 3600 + 25 * 60 + 7);
  EXPECT_EQ(v.GetSecondsOfDay(), 3 * 3600 + 25 * 60 + 7);
  EXPECT_EQ(v.GetMillisecond(), 123);
  v.SetTime(1, 2, 3);
  int h, m, s, ms;
  v.GetTime(&h, &m, &s, &ms);
  // Packing the parts into one number, 1:02:03 as 10203, checks all three at once.
  EXPECT_EQ(h * 10000 + m * 100 + s, 10203);
  EXPECT_EQ(ms, 123);
  v.SetDate(2000, 1, 1);
  EXPECT_EQ(v.GetDayOfWeek(), 6);
  int y, mo, d;
  v.GetDate(&y, &mo, &d);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 20000101);
  EXPECT_EQ(Full(v.GetDateOnly()), "2000-01-01 00:00:00.000 w6");
  EXPECT_EQ(Full(v.GetDayEnd()), "2000-01-01 23:59:59.999 w6");
  SYSTEMTIME out;
  v.CopySysTime(&out);
  EXPECT_EQ(out.wYear, 2000);
  SYSTEMTIME st1970;
  EXPECT_EQ(xInitSysTime1970(&st1970), 1);
  EXPECT_EQ(xDateTime(st1970).ToStringA(), "1970-01-01 00:00:00");
  // The day of week is left at 0 although 1 January 1970 was a Thursday, 4 in this count; do not
  // read it from this structure.
  EXPECT_EQ(st1970.wDayOfWeek, 0);
}

// Equality passes over the day of week, so these checks speak for the date and time fields only.
TEST(xDateTime, CopyKeepsValueAssignmentCopiesDateTime) {
  xDateTime a(2024, 1, 2, 3, 4, 5, 6);
  xDateTime b(a);
  EXPECT_EQ(b, a);
  xDateTime c;
  c = a;
  EXPECT_EQ(c, a);
}

// A day that the target month lacks is cut to its last day: 31 January plus one month is 29
// February in 2024 and 28 February in 2023. Steps may cross several years either way, as January
// 2024 less 13 months is December 2022.
TEST(xDateTime, AddMonthsTable) {
  struct Case {
    WORD y, m, d;
    int n;
    const char* want;
  } cases[] = {
      {2024, 1, 31, 1, "2024-02-29"},  {2023, 1, 31, 1, "2023-02-28"},
      {2024, 3, 15, -3, "2023-12-15"}, {2024, 5, 10, 14, "2025-07-10"},
      {2024, 12, 31, 1, "2025-01-31"}, {2024, 1, 15, -13, "2022-12-15"},
      {2024, 3, 31, -1, "2024-02-29"}, {2024, 6, 1, 0, "2024-06-01"},
  };
  for (const auto& c : cases) {
    xDateTime v(c.y, c.m, c.d, 7, 8, 9, 10);
    xDateTime r = xDateTime::AddMonths(v, c.n);
    EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd", r), c.want);
    EXPECT_EQ(xDateTime::FormatA("hh:mi:ss.ms", r), "07:08:09.010");
    EXPECT_EQ(r.GetDayOfWeek(), xDateTime(r.GetYear(), r.GetMonth(), r.GetDay()).GetDayOfWeek());
    EXPECT_EQ(v.GetMonth(), c.m);  // argument untouched
  }
  EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd", xDateTime::AddYears(xDateTime(2024, 2, 29), 1)),
            "2025-02-28");
  int y = 2024, m = 1, d = 31;
  // Rewrites the three integers in place and returns the new day, here 29 because 31 does not
  // exist in February 2024.
  EXPECT_EQ(xDateTime::AddMonthsToDate(&y, &m, &d, 1), 29);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
}

// Differences count whole units of elapsed time and cut towards zero, so -90 seconds is -1 minute,
// not -2.
TEST(xDateTime, DifferencesAre64Bit) {
  xDateTime a(2024, 3, 5, 10, 1, 30), b(2024, 3, 5, 10, 0, 0);
  EXPECT_EQ(xDateTime::DiffSeconds(a, b), 90);
  EXPECT_EQ(xDateTime::DiffSeconds(b, a), -90);
  EXPECT_EQ(xDateTime::DiffMinutes(a, b), 1);
  EXPECT_EQ(xDateTime::DiffMinutes(b, a), -1);
  // Midnight was crossed, but only one minute has passed, hence 0 days.
  EXPECT_EQ(xDateTime::DiffDays(xDateTime(2024, 3, 6), xDateTime(2024, 3, 5, 23, 59)), 0);
  EXPECT_EQ(xDateTime::DiffWeeks(xDateTime(2024, 3, 16), xDateTime(2024, 3, 1)), 2);
  // 60 days lie between these dates and count as 1 month, although the calendar moved by two. The
  // result is therefore no inverse of AddMonths.
  EXPECT_EQ(xDateTime::DiffMonths(xDateTime(2024, 3, 1), xDateTime(2024, 1, 1)), 1);
  // More than 68 years apart: no 32-bit wrap.
  xDateTime far(3000, 1, 1), zero;
  // 401769 days of 86400 seconds, far above the 2147483647 that a signed 32-bit integer holds.
  EXPECT_EQ(xDateTime::DiffSeconds(far, zero), 34712841600LL);
  EXPECT_EQ(xDateTime::DiffDays(far, zero), 401769);
  // A value the file-time conversion refuses counts as file time 0.
  SYSTEMTIME bad = {2024, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_EQ(xDateTime(bad).ToFileTime(), 0u);
}

TEST(xDateTime, FileTimeAndSubtraction) {
  SYSTEMTIME origin = {1601, 1, 0, 1, 0, 0, 0, 0};
  FILETIME ft0;
  ASSERT_TRUE(SystemTimeToFileTime(&origin, &ft0));
  EXPECT_EQ(FileTimeToUInt64(ft0), 0u);
  // File time counts steps of 100 nanoseconds from 1601-01-01. The 134774 days up to 1970 are
  // 11644473600 seconds, times ten million.
  EXPECT_EQ(xDateTime(1970, 1, 1).ToFileTime(), 116444736000000000ull);
  xDateTime d = xDateTime(2024, 3, 5, 12, 30, 15, 250) - xDateTime(2024, 3, 4, 2, 0, 0, 0);
  // The operands are 1 day 10:30:15.250 apart. The result keeps only the part below a day, set on
  // the zero date.
  EXPECT_EQ(Full(d), "1899-12-30 10:30:15.250 w6");
  EXPECT_EQ(Full(xDateTime(2024, 3, 4) - xDateTime(2024, 3, 5)), "1899-12-30 00:00:00.000 w6");
  // Round trip of the Windows conversions over a spread of dates.
  for (WORD y : {1601, 1899, 1900, 1970, 2000, 2024, 2100, 3000, 30827}) {
    // 28 February exists in every year, so one day serves the whole list. The day of week goes in
    // as 0, and the way back has to supply the real one.
    SYSTEMTIME st = {y, 2, 0, 28, 13, 14, 15, 16}, back;
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear * 10000 + back.wMonth * 100 + back.wDay, y * 10000 + 228);
    EXPECT_EQ(back.wHour * 10000 + back.wMinute * 100 + back.wSecond, 131415);
    EXPECT_EQ(back.wMilliseconds, 16);
    xDateTime probe;
    probe.SetDate(y, 2, 28);  // no clamp: the day of week of the raw date
    EXPECT_EQ(back.wDayOfWeek, probe.GetDayOfWeek()) << y;
  }
}

TEST(xDateTime, TimeTUnderUtc) {
  ZoneGuard zone("UTC");
  time_t t = 1709622489;  // 2024-03-05 07:08:09 UTC
  xDateTime v(&t);
  EXPECT_EQ(Full(v), "2024-03-05 07:08:09.000 w2");
  EXPECT_EQ(v.ToTimeT(), t);
  time_t before = -86400 * 365;  // 1969-01-01
  EXPECT_EQ(xDateTime(&before).ToStringA(), "1969-01-01 00:00:00");
  EXPECT_EQ(xDateTime(&before).ToTimeT(), before);
  time_t minusOne = -1;
  // -1 is also what mktime returns on failure, so the last second of 1969 must be shown to survive
  // both directions as an ordinary time.
  EXPECT_EQ(xDateTime(&minusOne).ToStringA(), "1969-12-31 23:59:59");
  EXPECT_EQ(xDateTime(&minusOne).ToTimeT(), -1);
  EXPECT_EQ(xDateTime(1900, 1, 1).ToTimeT(), -2208988800LL);
  xDateTime kept(2001, 1, 1, 0, 0, 0, 77);
  kept.FromTimeT(&t);
  // time_t has no milliseconds: FromTimeT leaves the 77 in place, whereas the constructor above
  // gave 000.
  EXPECT_EQ(Full(kept), "2024-03-05 07:08:09.077 w2");
  EXPECT_EQ(xDateTime::GetTimeZoneBias(), 0);
  EXPECT_EQ(xDateTime::GetTimeZoneHours(), 0);
}

// Under UTC each day has 86400 seconds, so adding seconds agrees with the calendar. The century
// step of 36524 days is 36500 plus 24 leap days, as 2100 has none.
TEST(xDateTime, SecondSumsUnderUtc) {
  ZoneGuard zone("UTC");
  xDateTime v(2024, 3, 5, 7, 8, 9, 123);
  EXPECT_EQ(Full(xDateTime::AddDays(v, 1)), "2024-03-06 07:08:09.123 w3");
  EXPECT_EQ(Full(xDateTime::AddSeconds(v, -9)), "2024-03-05 07:08:00.123 w2");
  EXPECT_EQ(Full(xDateTime::AddMinutes(v, 60 * 24 * 365)), "2025-03-05 07:08:09.123 w3");
  // 366 days back passes over 29 February 2024 and so lands on the same date a year earlier.
  EXPECT_EQ(Full(xDateTime::AddHours(v, -24 * 366)), "2023-03-05 07:08:09.123 w0");
  EXPECT_EQ(Full(xDateTime::AddWeeks(v, 1)), "2024-03-12 07:08:09.123 w2");
  // Beyond the 32-bit range of seconds and before 1970.
  EXPECT_EQ(xDateTime::AddDays(v, 36524).ToStringA(), "2124-03-05 07:08:09");
  EXPECT_EQ(xDateTime::AddDays(xDateTime(1960, 1, 1), -1).ToStringA(), "1959-12-31 00:00:00");
  EXPECT_EQ(xDateTime::AddDays(xDateTime(1900, 3, 1), -1).ToStringA(), "1900-02-28 00:00:00");
  // An overflowing step leaves the value as it was.
  EXPECT_EQ(xDateTime::AddWeeks(v, INT64_MAX), v);
}

TEST(xDateTime, LocalSumsAcrossSummerTime) {
  ZoneGuard zone("Europe/Berlin");
  // Summer time began on 2024-03-31 at 02:00 local (01:00 UTC).
  xDateTime before(2024, 3, 30, 12, 0, 0);
  // A day is added as 86400 elapsed seconds, not as a calendar step. That night lost an hour, so
  // noon becomes 13:00.
  EXPECT_EQ(xDateTime::AddDays(before, 1).ToStringA(), "2024-03-31 13:00:00");
  // The hour from 02:00 to 03:00 does not exist on this date, so one hour after 01:30 the clock
  // shows 03:30.
  EXPECT_EQ(xDateTime::AddHours(xDateTime(2024, 3, 31, 1, 30, 0), 1).ToStringA(),
            "2024-03-31 03:30:00");
  // A summer value converts through time_t and back unchanged.
  xDateTime summer(2024, 7, 1, 12, 0, 0);
  time_t t = summer.ToTimeT();
  EXPECT_EQ(t, 1719828000);  // 10:00 UTC
  EXPECT_EQ(xDateTime(&t), summer);
  xDateTime winter(2024, 1, 15, 12, 0, 0);
  time_t w = winter.ToTimeT();
  EXPECT_EQ(w, 1705316400);  // 11:00 UTC
  EXPECT_EQ(xDateTime(&w), winter);
  // The bias is the standard one, whatever the season.
  EXPECT_EQ(xDateTime::GetTimeZoneBias(), -60);
  EXPECT_EQ(xDateTime::GetTimeZoneHours(), 1);
  // Dates before 1970 in a zone with summer time.
  xDateTime old(1950, 6, 15, 12, 0, 0);
  time_t o = old.ToTimeT();
  EXPECT_LT(o, 0);
  EXPECT_EQ(xDateTime(&o), old);
}

TEST(xDateTime, OddZoneHours) {
  ZoneGuard zone("Asia/Kolkata");
  EXPECT_EQ(xDateTime::GetTimeZoneBias(), -330);
  // 330 minutes are five and a half hours; the half is dropped, so only the bias is exact for such
  // a zone.
  EXPECT_EQ(xDateTime::GetTimeZoneHours(), 5);
}

TEST(xDateTime, ClockValues) {
  xDateTime now = xDateTime::Now(), utc = xDateTime::UtcNow();
  EXPECT_GE(now.GetYear(), 2024);
  EXPECT_TRUE(xDateTime::IsValid(utc.GetYear(), utc.GetMonth(), utc.GetDay(), utc.GetHour(),
                                 utc.GetMinute(), utc.GetSecond(), utc.GetMillisecond()));
  SYSTEMTIME l = xGetLocalTime();
  // The clock's own day of week must agree with the one calculated from its date.
  EXPECT_EQ(l.wDayOfWeek, xDateTime(l.wYear, l.wMonth, l.wDay).GetDayOfWeek());
}
