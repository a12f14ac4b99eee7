/*
 * Converts between SYSTEMTIME, FILETIME and time_t, and reads the clock as SYSTEMTIME. FILETIME
 * values pass through a day count from 1601-01-01, computed by a pair of inverse calendar
 * functions, plus the ticks within the day. Local time goes through the C library and its zone
 * rules, and TmToSystemTime turns the library's fields into SYSTEMTIME for the clock reads and the
 * time_t conversion.
 */
#include "platform/win/WinTime.h"

#include <ctime>

namespace {

// A FILETIME tick is 100 ns.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
// Largest count FileTimeToSystemTime accepts (the top bit must be clear).
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1601-01-01 of a Gregorian date (proleptic).
int64_t DaysFrom1601(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too, so the year within the 400-year era stays 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // 1601-01-01 is month 10 of year 1600 here, so doy is (1530 + 2) / 5 = 306; with era 4 the total
  // is 584388 + 306 = 584694, and the result is day 0.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t daysFrom0000 = era * 146097 + doe;  // from 0000-03-01
  return daysFrom0000 - 584694;               // 1601-01-01 counted from 0000-03-01
}

// The inverse of DaysFrom1601: day 0 gives era 4, doe 306, yoe 0 and mp 10, hence 1601-01-01.
void CivilFromDays1601(int64_t days, int* y, int* m, int* d) {
  int64_t z = days + 584694;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}


void ClockNow(SYSTEMTIME* st, struct tm* (*split)(const time_t*, struct tm*)) {
  struct timespec ts;
  // One reading supplies both the seconds and the fraction, so they belong together.
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  split(&ts.tv_sec, &tm);
  TmToSystemTime(tm, ts.tv_nsec, st);
}

}  // namespace

void GetLocalTime(SYSTEMTIME* st) { ClockNow(st, localtime_r); }

BOOL TimeTToLocalSystemTime(time_t t, SYSTEMTIME* st) {
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return FALSE;
  // The year has to fit a WORD.
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 0xFFFF) return FALSE;
  TmToSystemTime(tm, 0, st);
  return TRUE;
}

time_t LocalSystemTimeToTimeT(const SYSTEMTIME& st) {
  struct tm tm = {};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  // Lets mktime decide from the zone rules whether daylight saving applies.
  tm.tm_isdst = -1;
  tm.tm_wday = -1;  // mktime sets it on success; -1 alone cannot tell 1969-12-31 23:59:59
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) && tm.tm_wday == -1) return -1;
  return t;
}

void GetSystemTime(SYSTEMTIME* st) { ClockNow(st, gmtime_r); }

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  // The month is tested before DaysInMonth uses it, and the year limit keeps the tick sum below
  // within int64_t.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    return FALSE;
  }
  int64_t days = DaysFrom1601(st->wYear, st->wMonth, st->wDay);
  int64_t secs = st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  uint64_t v = static_cast<uint64_t>(days * kTicksPerDay + secs * kTicksPerSecond +
                                     st->wMilliseconds * int64_t{10000});
  *ft = UInt64ToFileTime(v);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  uint64_t v = FileTimeToUInt64(*ft);
  if (v > kMaxFileTime) return FALSE;
  int64_t days = static_cast<int64_t>(v / kTicksPerDay);
  int64_t rest = static_cast<int64_t>(v % kTicksPerDay);
  int y, m, d;
  CivilFromDays1601(days, &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // Sunday is 0, so day 0 gives 1 and day 6 gives 0.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  st->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
  st->wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
  // Ticks below a millisecond are dropped.
  st->wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
  return TRUE;
}

LONG GetTimeZoneBiasMinutes() {
  // The standard-time offset of the zone, whatever the season now.
  tzset();
  // timezone counts seconds west of UTC: one hour east is -3600, which gives -60.
  return static_cast<LONG>(timezone / 60);
}

void TmToSystemTime(const struct tm& tm, long nsec, SYSTEMTIME* st) {
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  // A leap second arrives as 60, which SystemTimeToFileTime would refuse.
  st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(nsec / 1000000);
}
