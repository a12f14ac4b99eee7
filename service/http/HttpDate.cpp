/*
 * Formats and parses HTTP dates with fixed English name tables, so the locale has no say in the
 * names. Formatting goes through gmtime_r and parsing through timegm, which keeps the local time
 * zone out of both directions.
 */
#include "service/http/HttpDate.h"

#include <cstdio>
#include <ctime>

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

template <size_t N>
int IndexOf(const char* const (&names)[N], const std::string& name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int MonthIndexFromName(const std::string& name) { return IndexOf(kMonths, name); }
int WeekdayIndexFromName(const std::string& name) { return IndexOf(kWeekdays, name); }

const char* WeekdayName(int index) { return index >= 0 && index < 7 ? kWeekdays[index] : " "; }

std::string FormatHttpDate() {
  time_t now = time(nullptr);
  struct tm t {};
  gmtime_r(&now, &t);
  // With a four-digit year the text takes 29 characters and its NUL.
  char buf[32];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", WeekdayName(t.tm_wday),
           t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

int64_t ParseHttpDate(const std::string& text) {
  char weekday[4] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // "%3s" stores at most three characters and a NUL, which fills the 4-byte buffers. The weekday
  // is read to get past it and has no effect on the result.
  if (sscanf(text.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT", weekday, &day, month, &year,
             &hour, &minute, &second) != 7) {
    return 0;
  }
  int mon = MonthIndexFromName(month);
  if (mon < 0) return 0;
  struct tm t {};
  // struct tm counts years from 1900 and months from 0, so January 1970 is 70 and 0.
  t.tm_year = year - 1900;
  t.tm_mon = mon;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}
