/*
 * Gathers helpers for time conversion, text encoding, SQL escaping, file sizes and the shared
 * database pool handle. The calendar functions turn a date into local midnight and add a count of
 * seconds, so counts beyond a day roll into the next date. A date out of range gives zero fields
 * or a placeholder text, except in DateSecondsToMicroseconds, which throws. The pool handle sits
 * in an atomic and is null until SetMainDBPool stores one; OpenDBLogWriter depends on it.
 */
#include "service/core/DownSvrUtils.h"

#include <mysql.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "foundation/CFileLogger.h"
#include "foundation/xDateTime.h"
#include "foundation/xTextConvert.h"

namespace DownSvrUtils {

namespace {

const char kDateTimeFormat[] = "%04d-%02d-%02d %02d:%02d:%02d";

// Only the ranges are checked here; mktime normalises the rest, so April 31 becomes May 1. With
// tm_isdst at -1 it works out daylight saving for the date itself.
bool LocalMidnight(int year, int month, int day, time_t* out) {
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  time_t v = mktime(&t);
  // -1 is both mktime's error value and the last second before 1970 in UTC, so it is accepted only
  // when the fields name 31 December 1969.
  if (v == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31))
    return false;
  *out = v;
  return true;
}

// The local fields of a moment; all zero when it cannot be converted.
SYSTEMTIME LocalFields(time_t moment) {
  SYSTEMTIME st{};
  return xTimeTToSysTime(moment, &st) ? st : SYSTEMTIME{};
}

std::string FormatTm(const tm* t) {
  char text[64];
  if (t == nullptr) {
    // Gives "0000-00-00 -1:-1:-1", which no converted moment can produce.
    snprintf(text, sizeof(text), kDateTimeFormat, 0, 0, 0, -1, -1, -1);
  } else {
    snprintf(text, sizeof(text), kDateTimeFormat, t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
             t->tm_hour, t->tm_min, t->tm_sec);
  }
  return text;
}

std::string FormatCalendar(int fullYear, int month, int day, int seconds) {
  time_t midnight;
  if (!LocalMidnight(fullYear, month, day, &midnight)) return FormatTm(nullptr);
  // The seconds are elapsed time since midnight: 90061 on 2024-03-05 gives 2024-03-06 01:01:01. On
  // a day when daylight saving changes, the clock time differs from the count by the shift.
  time_t moment = midnight + seconds;
  tm t{};
  return FormatTm(localtime_r(&moment, &t));
}

// An empty time, whose year is 0, counts as 0 and is not converted.
time_t LocalSeconds(const SYSTEMTIME& st) { return st.wYear < 1900 ? 0 : xSysTimeToTimeT(st); }

}  // namespace

int SecondsOfDay(int hour, int minute, int second) { return hour * 3600 + minute * 60 + second; }

SYSTEMTIME ParseDateTime(const char* text, const char* format) {
  SYSTEMTIME st{};
  if (text == nullptr || format == nullptr) return st;
  int v[6] = {0, 0, 0, 0, 0, 0};
  // The format may hold int conversions only, at most six, in the order year to second. Fields it
  // does not reach stay 0, so "2024-03-05" read with three conversions means midnight.
  int n = sscanf(text, format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  if (n <= 0) return st;
  WORD* fields[6] = {&st.wYear, &st.wMonth, &st.wDay, &st.wHour, &st.wMinute, &st.wSecond};
  for (int i = 0; i < n && i < 6; ++i) *fields[i] = static_cast<WORD>(v[i]);
  return st;
}

int DiffSeconds(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // Positive when a is the later time; two empty times differ by 0.
  return static_cast<int>(static_cast<int64_t>(LocalSeconds(a)) - LocalSeconds(b));
}

SYSTEMTIME MakeSystemTime(int year, int month, int day, int seconds) {
  // Short years count from 2000: 24 means 2024, and 0 means 2000.
  if (year < 1000) year += 2000;
  time_t midnight;
  if (!LocalMidnight(year, month, day, &midnight)) return SYSTEMTIME{};
  return LocalFields(midnight + seconds);
}

uint64_t DateSecondsToMicroseconds(int year, int month, int day, int64_t seconds) {
  // Unlike in the other date functions here, a year of 0 or less means the current local year.
  if (year <= 0) {
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    year = t.tm_year + 1900;
  } else if (year < 1000) {
    year += 2000;
  }
  time_t midnight;
  if (!LocalMidnight(year, month, day, &midnight)) {
    throw std::out_of_range("DownSvrUtils::DateSecondsToMicroseconds: date out of range");
  }
  const int64_t moment = static_cast<int64_t>(midnight) + seconds;
  // Tested before the multiplication, which would overflow above this bound; a negative moment
  // would turn into a huge unsigned number.
  if (moment < 0 || moment > INT64_MAX / 1000000) {
    throw std::out_of_range("DownSvrUtils::DateSecondsToMicroseconds: moment out of range");
  }
  return static_cast<uint64_t>(moment) * 1000000;
}

SYSTEMTIME MicrosecondsToSystemTime(uint64_t microseconds) {
  // The division drops the part below a second, so 1999999 becomes second 1.
  return LocalFields(static_cast<time_t>(microseconds / 1000000));
}

std::string FormatSystemTime(const SYSTEMTIME& time) {
  char text[64];
  snprintf(text, sizeof(text), kDateTimeFormat, time.wYear, time.wMonth, time.wDay, time.wHour,
           time.wMinute, time.wSecond);
  return text;
}

std::string FormatTimeT(time_t time) {
  tm t{};
  return FormatTm(localtime_r(&time, &t));
}

std::string FormatDateSeconds(int year, int month, int day, int seconds) {
  return FormatCalendar(year < 1000 ? year + 2000 : year, month, day, seconds);
}

std::string FormatFileRecordTime(const void* queueFileRecord) {
  const auto* bytes = static_cast<const uint8_t*>(queueFileRecord);
  int32_t begin;
  // The record needs at least 260 readable bytes: year since 2000, month and day at offsets 240 to
  // 242, and the seconds as a host-order int32 at 256. Copying avoids an unaligned read.
  memcpy(&begin, bytes + 256, sizeof(begin));
  return FormatCalendar(2000 + bytes[240], bytes[241], bytes[242], begin);
}

std::string FormatNameNumbers(const char* text, unsigned number, int value) {
  char buf[64];
  // The number is printed as signed, so 4294967295 appears as -1. For A, 3 and 7 the result is
  // A-3-7.
  snprintf(buf, sizeof(buf), "-%d-%d", static_cast<int>(number), value);
  return std::string(text != nullptr ? text : "") + buf;
}

void GetSearchTypesByDownType(int downType, std::vector<int>& alarmFlags,
                              std::vector<int>& fileTypes) {
  // Entries at the same index of both vectors belong together, so they must grow in step and have
  // equal lengths on entry. Pairs are appended to what is there: type 1 adds file type 2, then 1,
  // both with flag -1.
  auto add = [&](int fileType, int alarmFlag) {
    fileTypes.push_back(fileType);
    alarmFlags.push_back(alarmFlag);
  };
  switch (downType) {
    case 1: add(2, -1); add(1, -1); break;
    case 3: add(1, -1); break;
    case 4: add(2, 1); break;
    case 5: add(1, 1); break;
    default: add(2, -1); break;  // 2 and any other type
  }
}

bool IsUtf8(const char* text) {
  if (text == nullptr) return true;
  // Holds the number of continuation bytes still expected: E4 sets it to 2, and B8 and AD bring it
  // back to 0. Only bit patterns are tested, and the old five- and six-byte forms pass too.
  int due = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    unsigned char c = *p;
    if (due > 0) {
      if ((c & 0xC0) != 0x80) return false;
      --due;
    } else if (c < 0x80) {
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      due = 1;
    } else if ((c & 0xF0) == 0xE0) {
      due = 2;
    } else if ((c & 0xF8) == 0xF0) {
      due = 3;
    } else if ((c & 0xFC) == 0xF8) {
      due = 4;
    } else if ((c & 0xFE) == 0xFC) {
      due = 5;
    } else {
      return false;
    }
  }
  return true;
}

std::string ToAnsiString(const char* text) {
  if (text == nullptr) return std::string();
  // Text that fails the UTF-8 test is taken to be ANSI already and goes back unchanged.
  if (*text == '\0' || !IsUtf8(text)) return text;
  return xWideToAnsi(xUtf8ToWide(text));
}

std::wstring Utf8ToWide(const std::string& text) { return xUtf8ToWide(text); }

std::string WideToUtf8(const std::wstring& text) { return xWideToUtf8(text); }

std::string AnsiToUtf8(const char* text) {
  if (text == nullptr || *text == '\0') return std::string();
  return xWideToUtf8(xAnsiToWide(text));
}

namespace {

// Never connected: it only carries the connections' character set (utf8) for the
// connector's escaping. Backslash escapes are on for every connection.
class EscapeHandle {
 public:
  EscapeHandle() {
    mysql_library_init(0, nullptr, nullptr);
    m_mysql = mysql_init(nullptr);
    // The escaping follows the character set of the handle, which is set directly because no
    // connection is ever made to set it.
    MARIADB_CHARSET_INFO* utf8 = mariadb_get_charset_by_name("utf8");
    if (m_mysql && utf8) m_mysql->charset = utf8;
  }
  EscapeHandle(const EscapeHandle&) = delete;
  EscapeHandle& operator=(const EscapeHandle&) = delete;
  ~EscapeHandle() {
    if (m_mysql) mysql_close(m_mysql);
  }
  // Null without a handle or a character set, which sends EscapeSqlString to the connector
  // function that needs neither.
  MYSQL* get() const { return m_mysql && m_mysql->charset ? m_mysql : nullptr; }

 private:
  MYSQL* m_mysql = nullptr;
};

}  // namespace

std::string EscapeSqlString(const std::string& text) {
  static const EscapeHandle handle;
  // Room for every byte escaped, plus the NUL: the 3 bytes of a'b get a buffer of 7 and end as 4
  // characters. The caller still has to put the quotes around the result.
  std::string out(text.size() * 2 + 1, '\0');
  const unsigned long n =
      handle.get() ? mysql_real_escape_string(handle.get(), out.data(), text.data(), text.size())
                   : mysql_escape_string(out.data(), text.data(), text.size());
  out.resize(n);
  return out;
}

bool GetFileSizeW(const std::wstring& path, uint64_t* size) {
  struct stat st;
  if (stat(xWideToUtf8(path).c_str(), &st) != 0) return false;
  // Written only on success; with a null pointer the caller just learns whether stat works on the
  // path.
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

void TablewellLogSink(int level, const char* text) { GetFileLogger()->WriteRaw(level, text); }

namespace {
std::atomic<TW_HPOOL> g_mainPool{nullptr};
}

void SetMainDBPool(TW_HPOOL pool) { g_mainPool.store(pool); }

TW_HPOOL GetMainDBPool() { return g_mainPool.load(); }

TW_HLOG OpenDBLogWriter(int flag) {
  // Loaded once, so the null test and the open use the same handle. Without a pool the caller gets
  // null and must expect it.
  TW_HPOOL pool = g_mainPool.load();
  if (pool == nullptr) return nullptr;
  return TABLEWELL_OpenLogEx(pool, 0, flag);
}

}  // namespace DownSvrUtils
