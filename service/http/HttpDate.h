// Dates of HTTP headers and cookies: "Thu, 01 Jan 1970 00:00:10 GMT", always UTC.
#pragma once

#include <cstdint>
#include <string>

// The current time in UTC, "%a, %d %b %Y %H:%M:%S GMT" with English names whatever the locale.
std::string FormatHttpDate();
// Seconds since 1970 of such a text; 0 when it does not match or names no known month.
int64_t ParseHttpDate(const std::string& text);

// 0 for "Jan" to 11 for "Dec", -1 otherwise (exact, case-sensitive, whole text).
int MonthIndexFromName(const std::string& name);
// 0 for "Sun" to 6 for "Sat", -1 otherwise.
int WeekdayIndexFromName(const std::string& name);
// "Sun" to "Sat"; any other number gives " ".
const char* WeekdayName(int index);
