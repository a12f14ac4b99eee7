/*
 * Reads the real-time clock once, splits it into local or UTC calendar fields, and stores them as
 * SYSTEMTIME for both public getters.
 */
#include "platform/win/SystemTime.h"

#include <time.h>

namespace {
void Fill(SYSTEMTIME* out, bool local) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  if (local) localtime_r(&ts.tv_sec, &t);
  else gmtime_r(&ts.tv_sec, &t);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}
}  // namespace

void GetLocalTime(SYSTEMTIME* out) { Fill(out, true); }
void GetSystemTime(SYSTEMTIME* out) { Fill(out, false); }
