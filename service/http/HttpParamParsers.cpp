/*
 * Reads integers, dates and times from fixed character positions. The date and time readers all
 * come down to ParseNumberAt, the combined ones cut the text into a date and a time part first,
 * and the ByLength ones choose the layout from the length alone. Fields are stored one by one as
 * they parse, so a false result can leave the earlier ones already changed.
 */
#include "service/http/HttpParamParsers.h"

#include <cstdlib>

#include "service/http/HttpUrlCodec.h"

bool IsIntegerText(const std::string& text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') continue;
    // A "-" counts in first place only: "-5" passes, "5-" does not.
    if (i == 0 && c == '-') continue;
    return false;
  }
  return true;
}

bool ParseNumberAt(const std::string& text, size_t start, size_t count, WORD& value) {
  // Checked before the cut because substr quietly shortens: "202" would otherwise pass as a
  // four-digit year.
  if (text.size() < start + count) return false;
  const std::string part = text.substr(start, count);
  if (!IsIntegerText(part)) return false;
  // The cast keeps the low 16 bits, so "65537" gives 1 and "-1" gives 65535.
  value = static_cast<WORD>(strtol(part.c_str(), nullptr, 10));
  return true;
}

bool ParseShortText(const std::string& text, WORD& value) {
  return ParseNumberAt(text, 0, text.size(), value);
}

// "20240501" gives 2024, 5 and 1.
bool ParseDateCompact(const std::string& text, WORD& year, WORD& month, WORD& day) {
  return text.size() == 8 && ParseNumberAt(text, 0, 4, year) && ParseNumberAt(text, 4, 2, month) &&
         ParseNumberAt(text, 6, 2, day);
}

// Positions 4 and 7 hold the separators and are stepped over.
bool ParseDateDashed(const std::string& text, WORD& year, WORD& month, WORD& day) {
  return text.size() == 10 && ParseNumberAt(text, 0, 4, year) &&
         ParseNumberAt(text, 5, 2, month) && ParseNumberAt(text, 8, 2, day);
}

bool ParseTimeCompact(const std::string& text, WORD& hour, WORD& minute, WORD& second) {
  return text.size() == 6 && ParseNumberAt(text, 0, 2, hour) &&
         ParseNumberAt(text, 2, 2, minute) && ParseNumberAt(text, 4, 2, second);
}

bool ParseTimeColon(const std::string& text, WORD& hour, WORD& minute, WORD& second) {
  return text.size() == 8 && ParseNumberAt(text, 0, 2, hour) &&
         ParseNumberAt(text, 3, 2, minute) && ParseNumberAt(text, 6, 2, second);
}

bool ParseDateTimeCompact(const std::string& text, SYSTEMTIME& st) {
  if (text.size() != 14) return false;
  if (!ParseDateCompact(text.substr(0, 8), st.wYear, st.wMonth, st.wDay)) return false;
  if (!ParseTimeCompact(text.substr(8), st.wHour, st.wMinute, st.wSecond)) return false;
  // The text carries no milliseconds, so they are cleared; wDayOfWeek is not set and keeps the
  // caller's value.
  st.wMilliseconds = 0;
  return true;
}

bool ParseDateTimeDashed(const std::string& text, SYSTEMTIME& st) {
  if (text.size() != 19) return false;
  if (!ParseDateDashed(text.substr(0, 10), st.wYear, st.wMonth, st.wDay)) return false;
  // Starts at 11 to step over the character between date and time, so a blank and a "T" there read
  // alike.
  if (!ParseTimeColon(text.substr(11), st.wHour, st.wMinute, st.wSecond)) return false;
  st.wMilliseconds = 0;
  return true;
}

bool ParseDateByLength(const std::string& text, WORD& year, WORD& month, WORD& day) {
  if (text.size() == 10) return ParseDateDashed(text, year, month, day);
  if (text.size() == 8) return ParseDateCompact(text, year, month, day);
  return false;
}

bool ParseDateTimeByLength(const std::string& text, SYSTEMTIME& st) {
  if (text.size() == 19) return ParseDateTimeDashed(text, st);
  if (text.size() == 14) return ParseDateTimeCompact(text, st);
  return false;
}

// The URL decoder's rules: a "%" without two hexadecimal digits after it, and "%00", stay.
std::string PercentDecode(const std::string& text) { return UrlDecode(text); }

// A "\" anywhere takes precedence over "/": "a\b/c" gives "b/c". A path ending in the separator
// gives an empty name.
std::wstring FileNameFromPath(const std::wstring& path) {
  size_t pos = path.rfind(L'\\');
  if (pos == std::wstring::npos) pos = path.rfind(L'/');
  if (pos == std::wstring::npos) return std::wstring();
  return path.substr(pos + 1);
}
