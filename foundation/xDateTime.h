// Date-time value in the SYSTEMTIME layout: local time unless built from UTC. The zero date is
// 1899-12-30 00:00:00.000; values order by the packed number yyyymmddhhmmssmmm.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/xObject.h"
#include "platform/win/WinTypes.h"

class xDateTime : public xObject {
 public:
  xDateTime();
  xDateTime(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0,
            WORD millisecond = 0);
  explicit xDateTime(const SYSTEMTIME& st);
  explicit xDateTime(const time_t* t);
  explicit xDateTime(const std::wstring& text);
  xDateTime(const std::wstring& text, const xDateTime& fallback);
  xDateTime(const xDateTime& other);
  xDateTime& operator=(const xDateTime& other);  // copies the date-time only
  ~xDateTime() override = default;

  static xDateTime Now();
  static xDateTime UtcNow();
  static xDateTime ZeroDate();

  void SetDateTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                   WORD millisecond);
  void SetDate(WORD year, WORD month, WORD day);
  void SetTime(WORD hour, WORD minute, WORD second);
  void SetSecondsOfDay(int seconds);
  void SetSysTime(const SYSTEMTIME& st);
  void FromTimeT(const time_t* t);
  bool Parse(const std::wstring& text);
  void UpdateDayOfWeek();

  int GetYear() const { return m_st.wYear; }
  int GetMonth() const { return m_st.wMonth; }
  int GetDay() const { return m_st.wDay; }
  int GetHour() const { return m_st.wHour; }
  int GetMinute() const { return m_st.wMinute; }
  int GetSecond() const { return m_st.wSecond; }
  int GetMillisecond() const { return m_st.wMilliseconds; }
  int GetDayOfWeek() const { return m_st.wDayOfWeek; }
  static int GetYear(const xDateTime& v) { return v.GetYear(); }
  static int GetMonth(const xDateTime& v) { return v.GetMonth(); }
  static int GetDay(const xDateTime& v) { return v.GetDay(); }
  static int GetHour(const xDateTime& v) { return v.GetHour(); }
  static int GetMinute(const xDateTime& v) { return v.GetMinute(); }
  static int GetSecond(const xDateTime& v) { return v.GetSecond(); }
  void GetDate(int* year, int* month, int* day) const;
  void GetTime(int* hour, int* minute, int* second, int* millisecond) const;
  int GetSecondsOfDay() const;
  const SYSTEMTIME* GetSysTime() const { return &m_st; }
  SYSTEMTIME* GetSysTime() { return &m_st; }
  void CopySysTime(SYSTEMTIME* out) const { *out = m_st; }

  int64_t ToInt64() const;
  // Seconds since 1970 of the local fields (the C library decides daylight saving time);
  // -1 when the time cannot be represented.
  time_t ToTimeT() const;
  // 100-ns intervals since 1601-01-01 of the fields as they stand; 0 for invalid fields.
  uint64_t ToFileTime() const;
  xDateTime GetDateOnly() const;
  xDateTime GetDayEnd() const;

  bool operator<(const xDateTime& o) const { return ToInt64() < o.ToInt64(); }
  bool operator<=(const xDateTime& o) const { return ToInt64() <= o.ToInt64(); }
  bool operator>(const xDateTime& o) const { return ToInt64() > o.ToInt64(); }
  bool operator>=(const xDateTime& o) const { return ToInt64() >= o.ToInt64(); }
  bool operator==(const xDateTime& o) const;  // every field but the day of week
  bool operator!=(const xDateTime& o) const { return !(*this == o); }

  // Tokens: yyyy, mm (month; minutes after hh), dd, hh, mi, ss, ms.
  static std::wstring Format(const std::wstring& pattern, const xDateTime& value);
  static std::wstring FormatSysTime(const std::wstring& pattern, const SYSTEMTIME* st);
  static std::string FormatA(const std::string& pattern, const xDateTime& value);
  std::wstring ToString() const;
  std::string ToStringA() const;
  std::string ToRfc1123Date() const;
  std::string ToListingDate() const;

  // Second-based sums go through local time; a sum the C library cannot convert gives the
  // value unchanged.
  static xDateTime AddSeconds(xDateTime value, int64_t n);
  static xDateTime AddMinutes(xDateTime value, int64_t n);
  static xDateTime AddHours(xDateTime value, int64_t n);
  static xDateTime AddDays(xDateTime value, int64_t n);
  static xDateTime AddWeeks(xDateTime value, int64_t n);
  static xDateTime AddMonths(xDateTime value, int n);
  static xDateTime AddYears(xDateTime value, int n);
  static int AddMonthsToDate(int* year, int* month, int* day, int n);

  static int64_t DiffSeconds(const xDateTime& a, const xDateTime& b);
  static int64_t DiffMinutes(const xDateTime& a, const xDateTime& b);
  static int32_t DiffDays(const xDateTime& a, const xDateTime& b);
  static int64_t DiffWeeks(const xDateTime& a, const xDateTime& b);
  static int64_t DiffMonths(const xDateTime& a, const xDateTime& b);

  static bool IsLeapYear(int year);
  static int GetDaysInMonth(int year, int month);
  static bool IsValid(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                      WORD millisecond);
  static int GetTimeZoneHours();
  static int GetTimeZoneBias();

 private:
  void Clamp();

  SYSTEMTIME m_st;
};

// The difference a - b read back as a time from 1601-01-01, clamped: for differences shorter
// than 298 years the zero date with the difference's time of day. b later than a gives the
// zero date.
xDateTime operator-(const xDateTime& a, const xDateTime& b);

// Local SYSTEMTIME fields <-> seconds since 1970 through the C library (it decides daylight
// saving time). The first gives -1 when the time cannot be represented; the second false
// when it cannot be converted, leaving the milliseconds of *st alone.
time_t xSysTimeToTimeT(const SYSTEMTIME& st);
bool xTimeTToSysTime(time_t t, SYSTEMTIME* st);

SYSTEMTIME xGetLocalTime();
SYSTEMTIME xGetSystemTime();
int xInitSysTime1970(SYSTEMTIME* st);

