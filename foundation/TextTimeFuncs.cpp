/*
 * Handles small text jobs, SYSTEMTIME arithmetic and waits on a 32-bit tick. Time arithmetic goes
 * through FileTicks, which turns calendar fields into a single number; SysTimeAddSeconds converts
 * the sum back, SysTimeDiffSeconds reduces a difference to seconds, and CompareSysTime takes the
 * sign of that. Both split functions share SplitAt and differ in whether an empty last piece is
 * kept.
 */
#include "foundation/TextTimeFuncs.h"

#include <cctype>
#include <cstring>
#include <cwchar>

#include "foundation/xDateTime.h"
#include "foundation/xTick.h"
#include "platform/win/WinTime.h"

namespace {

// File times count in steps of 100 ns.
constexpr int64_t kTicksPerSecond = 10000000;

bool FileTicks(const SYSTEMTIME& st, int64_t* ticks) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *ticks = static_cast<int64_t>(FileTimeToUInt64(ft));
  return true;
}

template <class C, class L>
void SplitAt(const C* text, C separator, L& list, bool keepEmptyLast) {
  using S = std::basic_string<C>;
  S rest = text != nullptr ? S(text) : S();
  size_t start = 0, p;
  // A NUL separator turns splitting off, leaving the whole text as one piece. With ',' the text
  // "a,b," gives "a", "b" and, only if keepEmptyLast is set, "".
  while (separator != C(0) && (p = rest.find(separator, start)) != S::npos) {
    list.push_back(rest.substr(start, p - start));
    start = p + 1;
  }
  if (keepEmptyLast || start < rest.size()) list.push_back(rest.substr(start));
}

}  // namespace

bool IsDigitString(const char* text) {
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    // The cast matters: isdigit is undefined for negative values, which a plain char above 127 can
    // have.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

BYTE HexByteValue(char high, char low) {
  return static_cast<BYTE>(HexDigitValue(high) * 16 + HexDigitValue(low));
}

void ToUpperInPlace(char* text) {
  for (char* p = text; p != nullptr && *p != '\0'; ++p) {
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
}

void ToLowerInPlace(char* text) {
  for (char* p = text; p != nullptr && *p != '\0'; ++p) {
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
}

void ReplaceChar(char* text, char oldChar, char newChar) {
  if (oldChar == '\0') return;
  for (char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p == oldChar) *p = newChar;
  }
}

void SplitString(const char* text, char separator, std::vector<std::string>& list) {
  SplitAt(text, separator, list, true);
}

void SplitStringW(const wchar_t* text, wchar_t separator, std::vector<std::wstring>& list) {
  SplitAt(text, separator, list, false);
}

CStringSTL SysTimeToString(const SYSTEMTIME& st) {
  CStringSTL s;
  s.Format("%04d-%02d-%02d %02d:%02d:%02d", st.wYear == 0 ? 1970 : st.wYear,
           st.wMonth == 0 ? 1 : st.wMonth, st.wDay == 0 ? 1 : st.wDay, st.wHour, st.wMinute,
           st.wSecond);
  return s;
}

CStringSTL SysDateToString(const SYSTEMTIME& st) {
  CStringSTL s;
  s.Format("%4d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
  return s;
}

CStringSTL NowString() { return SysTimeToString(xGetLocalTime()); }

void SysTimeAddSeconds(SYSTEMTIME* out, const SYSTEMTIME& in, int32_t seconds) {
  int64_t ticks;
  SYSTEMTIME result;
  if (!FileTicks(in, &ticks)) {
    *out = in;
    return;
  }
  ticks += int64_t{seconds} * kTicksPerSecond;
  FILETIME ft = UInt64ToFileTime(static_cast<uint64_t>(ticks));
  // The sign is tested first, because a negative count cast to unsigned would look like a far
  // future time. The result is built in a local, so out and in may be the same object.
  if (ticks < 0 || !FileTimeToSystemTime(&ft, &result)) {
    *out = in;
    return;
  }
  *out = result;
}

int64_t SysTimeDiffSeconds(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // A time that cannot be converted keeps the 0 set here and so counts as the start of the
  // file-time scale.
  int64_t ta = 0, tb = 0;
  FileTicks(a, &ta);
  FileTicks(b, &tb);
  return (ta - tb) / kTicksPerSecond;
}

int CompareSysTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // Times less than one second apart compare as equal, because the difference is truncated: 0.9 s
  // becomes 0.
  int64_t d = SysTimeDiffSeconds(a, b);
  return d > 0 ? 1 : d < 0 ? -1 : 0;
}

void TimeToSysTime(SYSTEMTIME* out, int64_t seconds) {
  SYSTEMTIME st = {};
  // Seconds that cannot be converted give the value set by xInitSysTime1970 instead of an error.
  if (!xTimeTToSysTime(static_cast<time_t>(seconds), &st)) xInitSysTime1970(&st);
  st.wMilliseconds = 0;
  *out = st;
}

int64_t SysTimeToTime(const SYSTEMTIME& st) { return xSysTimeToTimeT(st); }

DWORD GetTickCount32() { return static_cast<DWORD>(xGetTickCount64()); }

bool IsTick32Elapsed(const DWORD* start, DWORD period) {
  // Unsigned subtraction carries the wait across the wrap: start 0xFFFFFFF0 and tick 0x10 give 32
  // ms.
  return static_cast<DWORD>(GetTickCount32() - *start) >= period;
}

bool IsTick32Elapsed(const DWORD* start, DWORD now, DWORD period) {
  // Unlike the overload above, a wrapped tick ends the wait at once, whatever the period.
  if (now < *start) return true;
  return now - *start >= period;
}
