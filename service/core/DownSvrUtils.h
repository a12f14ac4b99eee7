// DownSvrUtils: the service's shared small functions: local-time conversions between
// SYSTEMTIME, time_t, calendar fields and "yyyy-mm-dd hh:mm:ss" text, the searches of a plan's
// download type, encoding conversions, SQL literal escaping and file sizes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/tablewell/tablewell.h"
#include "platform/win/WinTypes.h"

namespace DownSvrUtils {

int SecondsOfDay(int hour, int minute, int second);

// Year, month, day, hour, minute and second scanned in that order; the rest stays 0.
SYSTEMTIME ParseDateTime(const char* text, const char* format);

// seconds(a) - seconds(b), each taken as local time; a year below 1900 counts as 0.
int DiffSeconds(const SYSTEMTIME& a, const SYSTEMTIME& b);

// Local midnight of the date plus the seconds; a year below 1000 gets 2000 added. A date out
// of range (year below 1900, month outside 1-12, day outside 1-31) gives all zero.
SYSTEMTIME MakeSystemTime(int year, int month, int day, int seconds);
SYSTEMTIME MicrosecondsToSystemTime(uint64_t microseconds);
// Microseconds since 1970 of local midnight of the date plus the seconds (the recording
// library's frame times); a year of 0 or less is this year, one below 1000 gets 2000 added.
// Throws std::out_of_range for a year below 1900, a month outside 1-12, a day outside 1-31
// or a moment that cannot be represented.
uint64_t DateSecondsToMicroseconds(int year, int month, int day, int64_t seconds);

std::string FormatSystemTime(const SYSTEMTIME& time);
std::string FormatTimeT(time_t time);
// A date out of range or a moment that cannot be converted gives "0000-00-00 -1:-1:-1",
// which no statement accepts as a date-time.
std::string FormatDateSeconds(int year, int month, int day, int seconds);
// The start of a queued file's record: year byte (since 2000) at 240, month at 241, day at
// 242, start seconds (32-bit) at 256.
std::string FormatFileRecordTime(const void* queueFileRecord);
std::string FormatNameNumbers(const char* text, unsigned number, int value);

// Appends (file type, alarm flag) pairs: file type 2 recordings, 1 pictures; alarm flag -1
// all files, 1 alarm files only.
void GetSearchTypesByDownType(int downType, std::vector<int>& alarmFlags,
                              std::vector<int>& fileTypes);

bool IsUtf8(const char* text);
std::string ToAnsiString(const char* text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string AnsiToUtf8(const char* text);

// The one escaping of SQL text values, the connector's own for the connections' character
// set (utf8, backslash escapes on): backslash, apostrophe, double quote, NUL, line breaks and
// Ctrl-Z get a backslash form; the value stored is the text unchanged.
std::string EscapeSqlString(const std::string& text);

bool GetFileSizeW(const std::wstring& path, uint64_t* size);

// Hands tablewell's own lines to the program log: TABLEWELL_SetLogFunc(TablewellLogSink).
void TablewellLogSink(int level, const char* text);

// A statement writer on the main database pool; null when the library gives none.
TW_HLOG OpenDBLogWriter(int flag);
// The main pool that the writers above use; the main thread sets it when it opens the pool.
void SetMainDBPool(TW_HPOOL pool);
TW_HPOOL GetMainDBPool();

}  // namespace DownSvrUtils
