// Windows clock and time conversions: SYSTEMTIME fields, FILETIME counts (100 ns since
// 1601-01-01) and the time-zone bias, on the C library's local time.
#pragma once

#include <ctime>

#include "platform/win/WinTypes.h"

void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);

// The Windows rules: fields checked (years 1601-30827, day within its month), no zone
// conversion; FALSE when refused.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);

// The broken-down time of the C library as SYSTEMTIME fields (a leap second reads 59).
void TmToSystemTime(const struct tm& tm, long nsec, SYSTEMTIME* st);

// Local time <-> seconds since 1970, through localtime_r and mktime (tm_isdst -1: the C
// library decides daylight saving time). The one conversion pair of the system.
// The local fields of t with milliseconds 0; FALSE, *st untouched, when t cannot be split or
// its year does not fit the field.
BOOL TimeTToLocalSystemTime(time_t t, SYSTEMTIME* st);
// The moment of local fields (day of week and milliseconds ignored); -1 when mktime refuses
// them.
time_t LocalSystemTimeToTimeT(const SYSTEMTIME& st);

// Minutes to add to local standard time to get UTC (negative east of Greenwich).
LONG GetTimeZoneBiasMinutes();

inline ULONGLONG FileTimeToUInt64(const FILETIME& ft) {
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(ULONGLONG v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}
