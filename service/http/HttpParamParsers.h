// Text readers of the handlers' parameters: integers, dates and times in fixed positions,
// a second percent decoding, and the file name of a path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

// Not empty, every character a digit except a leading "-"; a lone "-" counts (value 0).
bool IsIntegerText(const std::string& text);
// The count characters from start, when present and an integer text.
bool ParseNumberAt(const std::string& text, size_t start, size_t count, WORD& value);
bool ParseShortText(const std::string& text, WORD& value);

// Only the digit positions are read: separators are not looked at and no range is checked.
bool ParseDateCompact(const std::string& text, WORD& year, WORD& month, WORD& day);  // yyyymmdd
bool ParseDateDashed(const std::string& text, WORD& year, WORD& month, WORD& day);   // yyyy-mm-dd
bool ParseTimeCompact(const std::string& text, WORD& hour, WORD& minute, WORD& second);
bool ParseTimeColon(const std::string& text, WORD& hour, WORD& minute, WORD& second);
bool ParseDateTimeCompact(const std::string& text, SYSTEMTIME& st);  // yyyymmddhhmmss
bool ParseDateTimeDashed(const std::string& text, SYSTEMTIME& st);   // yyyy-mm-dd hh:mm:ss
bool ParseDateByLength(const std::string& text, WORD& year, WORD& month, WORD& day);
bool ParseDateTimeByLength(const std::string& text, SYSTEMTIME& st);

// A value the URL decoding has already been through once, decoded again.
std::string PercentDecode(const std::string& text);
// The part after the last "\" or, without one, after the last "/"; empty with neither.
std::wstring FileNameFromPath(const std::wstring& path);
