/*
 * Keeps a date and time as separate SYSTEMTIME fields and parses, formats and calculates with
 * them. Seconds up to weeks are added by way of time_t and differences are taken by way of file
 * times, while months and years change the fields directly. Constructors and setters do not check
 * field ranges, but Parse does. An addition that fails returns the value unchanged; a time_t or
 * text that cannot be used leaves the zero date 1899-12-30 unless a fallback is given.
 */
#include "foundation/xDateTime.h"

#include <cstdio>

#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"
#include "platform/win/WinTime.h"

namespace {

constexpr WORD kZeroYear = 1899, kZeroMonth = 12, kZeroDay = 30;
constexpr int64_t kTicksPerSecond = 10000000;

const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The empty entry 0 lets month numbers 1 to 12 serve as the index. June, July and Sept differ from
// kRfcMonths.
const char* const kListingMonths[] = {"",    "Jan", "Feb",  "Mar", "Apr", "May", "June",
                                      "July", "Aug", "Sept", "Oct", "Nov", "Dec"};
const char* const kRfcMonths[] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* DayName(int i) { return i >= 0 && i <= 6 ? kDayNames[i] : ""; }
const char* ListingMonth(int i) { return i >= 0 && i <= 12 ? kListingMonths[i] : ""; }
const char* RfcMonth(int i) { return i >= 0 && i <= 12 ? kRfcMonths[i] : ""; }

}  // namespace

// time_t has whole seconds only, so the milliseconds already in *st are carried over and must be
// set before the call. Callers pass a copy, which they drop on failure.
bool xTimeTToSysTime(time_t t, SYSTEMTIME* st) {
  const WORD ms = st->wMilliseconds;
  if (!TimeTToLocalSystemTime(t, st)) return false;
  st->wMilliseconds = ms;
  return true;
}

time_t xSysTimeToTimeT(const SYSTEMTIME& st) { return LocalSystemTimeToTimeT(st); }

namespace {

// File-time count of a value; 0 when the fields are refused.
int64_t FileTicks(const xDateTime& v) { return static_cast<int64_t>(v.ToFileTime()); }

}  // namespace

// The third member of SYSTEMTIME is the day of the week, not the day; its 0 is a placeholder until
// UpdateDayOfWeek.
xDateTime::xDateTime() : m_st{kZeroYear, kZeroMonth, 0, kZeroDay, 0, 0, 0, 0} {
  UpdateDayOfWeek();
}

// Only the year is tested: one below 1899 turns the date into 1899-12-30 and keeps the time of
// day. A month of 13 is stored as given.
xDateTime::xDateTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                     WORD millisecond)
    : m_st{year, month, 0, day, hour, minute, second, millisecond} {
  Clamp();
  UpdateDayOfWeek();
}

// From year 1899 on, the fields are taken as they are, including the caller's day of the week.
xDateTime::xDateTime(const SYSTEMTIME& st) : m_st(st) {
  if (m_st.wYear < kZeroYear) {
    Clamp();
    UpdateDayOfWeek();
  }
}

xDateTime::xDateTime(const time_t* t) : xDateTime() {
  SYSTEMTIME st = m_st;
  st.wMilliseconds = 0;
  if (t != nullptr && xTimeTToSysTime(*t, &st)) {
    m_st = st;
    if (m_st.wYear < kZeroYear) {
      Clamp();
      UpdateDayOfWeek();
    }
  }
}

xDateTime::xDateTime(const std::wstring& text) : xDateTime() { Parse(text); }

xDateTime::xDateTime(const std::wstring& text, const xDateTime& fallback) : xDateTime() {
  if (!Parse(text)) m_st = fallback.m_st;
}

xDateTime::xDateTime(const xDateTime& other) : xObject(other), m_st(other.m_st) {}

xDateTime& xDateTime::operator=(const xDateTime& other) {
  m_st = other.m_st;
  return *this;
}

xDateTime xDateTime::Now() { return xDateTime(xGetLocalTime()); }
xDateTime xDateTime::UtcNow() { return xDateTime(xGetSystemTime()); }
xDateTime xDateTime::ZeroDate() { return xDateTime(); }

void xDateTime::Clamp() {
  if (m_st.wYear < kZeroYear) {
    m_st.wYear = kZeroYear;
    m_st.wMonth = kZeroMonth;
    m_st.wDay = kZeroDay;
  }
}

void xDateTime::SetDateTime(WORD year, WORD month, WORD day, WORD hour, WORD minute,
                            WORD second, WORD millisecond) {
  m_st = SYSTEMTIME{year, month, 0, day, hour, minute, second, millisecond};
  Clamp();
  UpdateDayOfWeek();
}

void xDateTime::SetDate(WORD year, WORD month, WORD day) {
  m_st.wYear = year;
  m_st.wMonth = month;
  m_st.wDay = day;
  UpdateDayOfWeek();
}

void xDateTime::SetTime(WORD hour, WORD minute, WORD second) {
  m_st.wHour = hour;
  m_st.wMinute = minute;
  m_st.wSecond = second;
}

// Expects 0 to 86399: 3725 becomes 01:02:05, while 86400 would give hour 24. Milliseconds stay as
// they are.
void xDateTime::SetSecondsOfDay(int n) {
  int hour = n / 3600;
  m_st.wHour = static_cast<WORD>(hour);
  m_st.wMinute = static_cast<WORD>((n - hour * 3600) / 60);
  m_st.wSecond = static_cast<WORD>(n % 60);
}

void xDateTime::SetSysTime(const SYSTEMTIME& st) { m_st = st; }

void xDateTime::FromTimeT(const time_t* t) {
  SYSTEMTIME st = m_st;
  if (t != nullptr && xTimeTToSysTime(*t, &st)) m_st = st;
}

// The number of fields read picks the case: six or seven make a full time, three to five a date
// whose time is dropped, fewer a failure. "2024/2/29 10:30" reads five and becomes midnight of
// that day. A refused text leaves the value as it was.
bool xDateTime::Parse(const std::wstring& text) {
  std::string s = xW2A(xReplaceAll(text, L"/", L"-"));
  int v[7] = {0, 0, 0, 0, 0, 0, 0};
  int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d %d", &v[0], &v[1], &v[2], &v[3], &v[4],
                      &v[5], &v[6]);
  // Numbers that do not fit become 0xFFFF, which IsValid refuses in any field; a plain cast would
  // turn month 65538 into a valid 2.
  auto word = [](int x) { return x < 0 || x > 0xFFFF ? WORD(0xFFFF) : static_cast<WORD>(x); };
  if (n == 6) v[6] = 0;
  if (n == 6 || n == 7) {
    if (!IsValid(word(v[0]), word(v[1]), word(v[2]), word(v[3]), word(v[4]), word(v[5]),
                 word(v[6]))) {
      return false;
    }
  } else if (n >= 3) {
    if (v[1] < 1 || v[1] > 12 || v[0] < 1899 || v[0] > 3000 || v[2] < 1 ||
        v[2] > GetDaysInMonth(v[0], v[1])) {
      return false;
    }
    v[3] = v[4] = v[5] = v[6] = 0;
  } else {
    return false;
  }
  m_st = SYSTEMTIME{static_cast<WORD>(v[0]), static_cast<WORD>(v[1]), 0,
                    static_cast<WORD>(v[2]), static_cast<WORD>(v[3]), static_cast<WORD>(v[4]),
                    static_cast<WORD>(v[5]), static_cast<WORD>(v[6])};
  UpdateDayOfWeek();
  return true;
}

// Zeller's congruence, with January and February as months 13 and 14 of the year before; the final
// - 1 makes Sunday 0, to match kDayNames. For 1899-12-30, h is 30 + 33 + 99 + 24 + 4 - 36 - 1 =
// 153, and 153 % 7 = 6, Saturday.
void xDateTime::UpdateDayOfWeek() {
  int y = m_st.wYear, m = m_st.wMonth, d = m_st.wDay;
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  int k = y % 100, j = y / 100;
  int h = d + (13 * (m + 1)) / 5 + k + k / 4 + j / 4 - 2 * j - 1;
  // The C++ remainder of a negative number is never positive, so the wrap is done by hand:
  // 2000-03-01 gives h = -25 and 6 - 24 % 7 = 3, Wednesday.
  if (h < 0) h = 6 - ((-h - 1) % 7);
  m_st.wDayOfWeek = static_cast<WORD>(h % 7);
}

void xDateTime::GetDate(int* year, int* month, int* day) const {
  *year = m_st.wYear;
  *month = m_st.wMonth;
  *day = m_st.wDay;
}

void xDateTime::GetTime(int* hour, int* minute, int* second, int* millisecond) const {
  *hour = m_st.wHour;
  *minute = m_st.wMinute;
  *second = m_st.wSecond;
  *millisecond = m_st.wMilliseconds;
}

int xDateTime::GetSecondsOfDay() const {
  return m_st.wHour * 3600 + m_st.wMinute * 60 + m_st.wSecond;
}

// The day of the week is left out: it follows from the date and may have come from a caller.
bool xDateTime::operator==(const xDateTime& o) const {
  return m_st.wYear == o.m_st.wYear && m_st.wMonth == o.m_st.wMonth && m_st.wDay == o.m_st.wDay &&
         m_st.wHour == o.m_st.wHour && m_st.wMinute == o.m_st.wMinute &&
         m_st.wSecond == o.m_st.wSecond && m_st.wMilliseconds == o.m_st.wMilliseconds;
}

// Decimal digits yyyymmddhhmmssfff: 2024-02-29 10:30:00.005 gives 20240229103000005. With all
// fields in range, a larger number is a later time.
int64_t xDateTime::ToInt64() const {
  int64_t v = m_st.wYear;
  v = v * 100 + m_st.wMonth;
  v = v * 100 + m_st.wDay;
  v = v * 100 + m_st.wHour;
  v = v * 100 + m_st.wMinute;
  v = v * 100 + m_st.wSecond;
  return v * 1000 + m_st.wMilliseconds;
}

time_t xDateTime::ToTimeT() const { return xSysTimeToTimeT(m_st); }

uint64_t xDateTime::ToFileTime() const {
  FILETIME ft;
  if (!SystemTimeToFileTime(&m_st, &ft)) return 0;
  return FileTimeToUInt64(ft);
}

xDateTime xDateTime::GetDateOnly() const {
  return xDateTime(m_st.wYear, m_st.wMonth, m_st.wDay, 0, 0, 0, 0);
}

xDateTime xDateTime::GetDayEnd() const {
  return xDateTime(m_st.wYear, m_st.wMonth, m_st.wDay, 23, 59, 59, 999);
}

std::wstring xDateTime::Format(const std::wstring& pattern, const xDateTime& value) {
  return FormatSysTime(pattern, &value.m_st);
}

// "mm" stands for month and minute alike, so the first one after "hh" is renamed "mi" before the
// replacing starts; any other is the month. Literal text is not protected: a "dd" inside a word is
// replaced too.
std::wstring xDateTime::FormatSysTime(const std::wstring& pattern, const SYSTEMTIME* st) {
  std::wstring p = pattern;
  size_t h = p.find(L"hh");
  if (h != std::wstring::npos) {
    size_t m = p.find(L"mm", h);
    if (m != std::wstring::npos) p.replace(m, 2, L"mi");
  }
  p = xReplaceAll(p, L"yyyy", xFormat(L"%04d", st->wYear));
  p = xReplaceAll(p, L"mm", xFormat(L"%02d", st->wMonth));
  p = xReplaceAll(p, L"dd", xFormat(L"%02d", st->wDay));
  p = xReplaceAll(p, L"hh", xFormat(L"%02d", st->wHour));
  p = xReplaceAll(p, L"mi", xFormat(L"%02d", st->wMinute));
  p = xReplaceAll(p, L"ss", xFormat(L"%02d", st->wSecond));
  p = xReplaceAll(p, L"ms", xFormat(L"%03d", st->wMilliseconds));
  return p;
}

std::string xDateTime::FormatA(const std::string& pattern, const xDateTime& value) {
  return xW2A(Format(xA2W(pattern), value));
}

std::wstring xDateTime::ToString() const { return Format(L"yyyy-mm-dd hh:mm:ss", *this); }

std::string xDateTime::ToStringA() const { return xW2A(ToString()); }

// Prints the fields unconverted with the suffix GMT, so the value must already be in UTC, as from
// UtcNow.
std::string xDateTime::ToRfc1123Date() const {
  return xFormatA("%s, %d %s %d %02d:%02d:%02d GMT", DayName(m_st.wDayOfWeek), m_st.wDay,
                  RfcMonth(m_st.wMonth), m_st.wYear, m_st.wHour, m_st.wMinute, m_st.wSecond);
}

std::string xDateTime::ToListingDate() const {
  SYSTEMTIME now = xGetLocalTime();
  if (now.wYear == m_st.wYear) {
    return xFormatA("%s %d %02d:%02d", ListingMonth(m_st.wMonth), m_st.wDay, m_st.wHour,
                    m_st.wMinute);
  }
  return xFormatA("%s %d %d", ListingMonth(m_st.wMonth), m_st.wDay, m_st.wYear);
}

xDateTime xDateTime::AddSeconds(xDateTime value, int64_t n) {
  time_t t = value.ToTimeT();
  // -1 is taken as a failed conversion, so a value exactly one second before the start of 1970 in
  // UTC is returned unchanged too.
  if (t == -1) return value;
  time_t sum;
  if (__builtin_add_overflow(t, n, &sum)) return value;
  SYSTEMTIME st = value.m_st;
  if (!xTimeTToSysTime(sum, &st)) return value;
  value.m_st = st;
  return value;
}

namespace {
xDateTime AddSteps(const xDateTime& value, int64_t n, int64_t step) {
  int64_t seconds;
  if (__builtin_mul_overflow(n, step, &seconds)) return value;
  return xDateTime::AddSeconds(value, seconds);
}
}  // namespace

xDateTime xDateTime::AddMinutes(xDateTime value, int64_t n) { return AddSteps(value, n, 60); }
xDateTime xDateTime::AddHours(xDateTime value, int64_t n) { return AddSteps(value, n, 3600); }
xDateTime xDateTime::AddDays(xDateTime value, int64_t n) { return AddSteps(value, n, 86400); }
xDateTime xDateTime::AddWeeks(xDateTime value, int64_t n) { return AddSteps(value, n, 604800); }

// Needs a month of 1 to 12. n % 12 keeps the sign of n, so m lies between -10 and 23 and one
// correction by 12 is enough. January 2024 with n = -14 gives m = -1 and y = 2023, corrected to
// November 2022. Returns the length of the new month.
int xDateTime::AddMonthsToDate(int* year, int* month, int* day, int n) {
  int m = *month + n % 12;
  int y = *year + n / 12;
  if (m > 12) {
    m -= 12;
    y += 1;
  } else if (m <= 0) {
    m += 12;
    y -= 1;
  }
  int length = GetDaysInMonth(y, m);
  *year = y;
  *month = m;
  // 31 January plus one month becomes the last day of February, so going back a month does not
  // restore the 31st.
  if (*day > length) *day = length;
  return length;
}

xDateTime xDateTime::AddMonths(xDateTime value, int n) {
  int y = value.m_st.wYear, m = value.m_st.wMonth, d = value.m_st.wDay;
  AddMonthsToDate(&y, &m, &d, n);
  value.m_st.wYear = static_cast<WORD>(y);
  value.m_st.wMonth = static_cast<WORD>(m);
  value.m_st.wDay = static_cast<WORD>(d);
  value.UpdateDayOfWeek();
  return value;
}

xDateTime xDateTime::AddYears(xDateTime value, int n) {
  int64_t months = int64_t{n} * 12;
  if (months > INT32_MAX || months < INT32_MIN) return value;
  return AddMonths(value, static_cast<int>(months));
}

// Positive when a is the later one. The division cuts toward zero, so 1.9 s counts as 1 and -1.9 s
// as -1.
int64_t xDateTime::DiffSeconds(const xDateTime& a, const xDateTime& b) {
  return (FileTicks(a) - FileTicks(b)) / kTicksPerSecond;
}

int64_t xDateTime::DiffMinutes(const xDateTime& a, const xDateTime& b) {
  return DiffSeconds(a, b) / 60;
}

// Counts full spans of 24 hours, not changes of date: 23:00 to 01:00 the next day is 0. Pass both
// values through GetDateOnly to count calendar days.
int32_t xDateTime::DiffDays(const xDateTime& a, const xDateTime& b) {
  return static_cast<int32_t>(DiffSeconds(a, b) / 86400);
}

int64_t xDateTime::DiffWeeks(const xDateTime& a, const xDateTime& b) {
  return DiffSeconds(a, b) / 604800;
}

// The divisor equals 30.4375 days, so 31 days count as one month and 30 days as none. AddMonths
// goes by the calendar instead.
int64_t xDateTime::DiffMonths(const xDateTime& a, const xDateTime& b) {
  return DiffSeconds(a, b) / 2629800;
}

// The span is read as a file time, a scale that starts in 1601, and the constructor then clamps
// the year: 2 h 30 min becomes 1899-12-30 02:30. A negative span gives the zero date.
xDateTime operator-(const xDateTime& a, const xDateTime& b) {
  int64_t d = static_cast<int64_t>(a.ToFileTime()) - static_cast<int64_t>(b.ToFileTime());
  SYSTEMTIME st;
  FILETIME ft = UInt64ToFileTime(static_cast<uint64_t>(d));
  if (d < 0 || !FileTimeToSystemTime(&ft, &st)) return xDateTime::ZeroDate();
  return xDateTime(st);
}

bool xDateTime::IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int xDateTime::GetDaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool xDateTime::IsValid(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                        WORD millisecond) {
  return millisecond < 1000 && second < 60 && minute < 60 && hour <= 23 && month >= 1 &&
         month <= 12 && year >= 1899 && year <= 3000 && day >= 1 &&
         day <= GetDaysInMonth(year, month);
}

// Dividing by -60 turns the sign round and drops part hours: a bias of -330 minutes gives 5.
int xDateTime::GetTimeZoneHours() { return GetTimeZoneBias() / -60; }

int xDateTime::GetTimeZoneBias() { return GetTimeZoneBiasMinutes(); }

SYSTEMTIME xGetLocalTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return st;
}

SYSTEMTIME xGetSystemTime() {
  SYSTEMTIME st = {};
  GetSystemTime(&st);
  return st;
}

// Overwrites the whole structure, so *st may be uninitialised; the result is 1 in every case.
int xInitSysTime1970(SYSTEMTIME* st) {
  *st = SYSTEMTIME{1970, 1, 0, 1, 0, 0, 0, 0};
  return 1;
}
