// Small jobs on narrow texts and on SYSTEMTIME values taken as local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/CStringSTL.h"
#include "platform/win/WinTypes.h"

// True when every character is a decimal digit; true for an empty (or null) text.
bool IsDigitString(const char* text);
// 0-15 for 0-9, A-F and a-f; 0 for any other character.
int HexDigitValue(char c);
BYTE HexByteValue(char high, char low);
void ToUpperInPlace(char* text);
void ToLowerInPlace(char* text);
// The NUL character is never replaced.
void ReplaceChar(char* text, char oldChar, char newChar);
// Appends the pieces; the piece after the last separator always (an empty text gives one
// empty piece).
void SplitString(const char* text, char separator, std::vector<std::string>& list);
// The same, but a last piece only when it is not empty.
void SplitStringW(const wchar_t* text, wchar_t separator, std::vector<std::wstring>& list);

// "%04d-%02d-%02d %02d:%02d:%02d"; a zero year, month or day is written as 1970, 1 or 1.
CStringSTL SysTimeToString(const SYSTEMTIME& st);
// "%4d-%02d-%02d".
CStringSTL SysDateToString(const SYSTEMTIME& st);
CStringSTL NowString();
// Moved by whole seconds on the file-time scale (milliseconds kept, day of week set); a
// result the file-time conversion refuses leaves the output as the input.
void SysTimeAddSeconds(SYSTEMTIME* out, const SYSTEMTIME& in, int32_t seconds);
// a - b in whole seconds, truncated toward zero.
int64_t SysTimeDiffSeconds(const SYSTEMTIME& a, const SYSTEMTIME& b);
int CompareSysTime(const SYSTEMTIME& a, const SYSTEMTIME& b);
void TimeToSysTime(SYSTEMTIME* out, int64_t seconds);
// Seconds since 1970 of the local fields (the C library decides daylight saving time); -1
// when the value cannot be represented.
int64_t SysTimeToTime(const SYSTEMTIME& st);

// The 32-bit millisecond tick, modulo 2^32.
DWORD GetTickCount32();
bool IsTick32Elapsed(const DWORD* start, DWORD period);
// With the caller's current tick: true when it is below the start tick.
bool IsTick32Elapsed(const DWORD* start, DWORD now, DWORD period);
