/*
 * Pins down the helpers of DownSvrUtils and the field accessors of RecFileInfo, mostly with tables
 * of inputs and expected results. The time tests share a fixture that sets the process to a zone
 * with summer time, since their expected values depend on its UTC offset. The remaining tests
 * cover SQL escaping, search types, text encodings, file size and record layout, and need no
 * fixture.
 */
#include "service/core/DownSvrUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "platform/netwire/RecFileInfo.h"

namespace {

using namespace DownSvrUtils;

// A zone with summer time: 2024-03-31 skips 02:00-03:00, 2024-10-27 repeats it.
class DownSvrUtilsTime : public ::testing::Test {
 protected:
  // Runs once before the first test of the fixture. TZ belongs to the whole process and is not put
  // back, and tzset makes the C library take up the new value.
  static void SetUpTestSuite() {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

// Prints all eight fields, weekday and milliseconds included, so one string comparison covers the
// whole structure.
std::string Text(const SYSTEMTIME& st) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d w%d ms%d", st.wYear, st.wMonth,
           st.wDay, st.wHour, st.wMinute, st.wSecond, st.wDayOfWeek, st.wMilliseconds);
  return buf;
}

TEST_F(DownSvrUtilsTime, CalendarFieldsPlusSecondsOfTheDay) {
  // Seconds count as elapsed time from local midnight, not as a clock reading. On 2024-03-31
  // midnight is 23:00 UTC, three hours later is 02:00 UTC, and that reads 04:00 in summer time. A
  // two-digit year such as 20 means 2020.
  struct Case { int y, m, d, s; const char* want; } cases[] = {
      {20, 5, 1, 3661, "2020-05-01 01:01:01"},
      {2020, 5, 1, 3661, "2020-05-01 01:01:01"},
      {2024, 3, 31, 3 * 3600, "2024-03-31 04:00:00"},    // an hour skipped
      {2024, 10, 27, 3 * 3600, "2024-10-27 02:00:00"},   // an hour repeated
      {2024, 2, 28, 86400 + 5, "2024-02-29 00:00:05"},   // past midnight
      {2023, 12, 31, 86400, "2024-01-01 00:00:00"},
      {2024, 13, 1, 0, "0000-00-00 -1:-1:-1"},
      {2024, 1, 0, 0, "0000-00-00 -1:-1:-1"},
      {1899, 1, 1, 0, "0000-00-00 -1:-1:-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateSeconds(c.y, c.m, c.d, c.s), c.want) << c.y << "-" << c.m << "-" << c.d;
    SYSTEMTIME st = MakeSystemTime(c.y, c.m, c.d, c.s);
    // Rows whose expected text starts with '0' are the rejected dates. FormatDateSeconds marks
    // them with -1 in the time part, while MakeSystemTime returns zeros, so the two expectations
    // differ.
    EXPECT_EQ(FormatSystemTime(st), std::string(c.want)[0] == '0' ? "0000-00-00 00:00:00" : c.want);
  }
  EXPECT_EQ(Text(MakeSystemTime(20, 5, 1, 3661)), "2020-05-01 01:01:01 w5 ms0");  // a Friday
}

TEST_F(DownSvrUtilsTime, SecondsAndMicrosecondsSince1970) {
  EXPECT_EQ(FormatTimeT(0), "1970-01-01 01:00:00");
  EXPECT_EQ(FormatTimeT(1719792000), "2024-07-01 02:00:00");  // summer: UTC+2
  // The 999999 extra microseconds vanish completely: the result shows ms0, not ms999.
  EXPECT_EQ(Text(MicrosecondsToSystemTime(1719792000ULL * 1000000 + 999999)),
            "2024-07-01 02:00:00 w1 ms0");
  EXPECT_EQ(Text(MicrosecondsToSystemTime(0)), "1970-01-01 01:00:00 w4 ms0");
}

// The recording library's frame times: local midnight of the date plus the seconds.
TEST_F(DownSvrUtilsTime, DateSecondsToMicrosecondsOfLocalTime) {
  // The 1970 row gives 0 because local midnight lies one hour before the epoch and the 3600
  // seconds make up for it. 26 * 3600 on June 30 is 02:00 on July 1.
  struct Case { int y, m, d; int64_t s; uint64_t want; } cases[] = {
      {2024, 7, 1, 2 * 3600, 1719792000ULL * 1000000},      // 02:00 summer time = 00:00 UTC
      {24, 7, 1, 2 * 3600, 1719792000ULL * 1000000},        // the year counted from 2000
      {2024, 6, 30, 26 * 3600, 1719792000ULL * 1000000},    // past midnight: the next day
      {2024, 3, 31, 3 * 3600, 1711850400ULL * 1000000},     // the skipped hour: 04:00 CEST
      {1970, 1, 1, 3600, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DateSecondsToMicroseconds(c.y, c.m, c.d, c.s), c.want) << c.y << "-" << c.m;
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, hence the addition. Year 0 must give the same result as the current
  // year written out.
  EXPECT_EQ(DateSecondsToMicroseconds(0, 1, 1, 0), DateSecondsToMicroseconds(local.tm_year + 1900, 1, 1, 0))
      << "no year: this year";
  // The last row has a valid date, but local midnight is -3600 and -7200 more gives -10800
  // seconds, which the unsigned result cannot hold. It has to throw instead of wrapping round.
  for (const Case& bad : {Case{1899, 1, 1, 0, 0}, Case{2024, 0, 1, 0, 0}, Case{2024, 13, 1, 0, 0},
                          Case{2024, 1, 0, 0, 0}, Case{2024, 1, 32, 0, 0}, Case{1970, 1, 1, -7200, 0}}) {
    EXPECT_THROW(DateSecondsToMicroseconds(bad.y, bad.m, bad.d, bad.s), std::out_of_range) << bad.y << "-" << bad.m;
  }
}

TEST_F(DownSvrUtilsTime, DiffSecondsTakesBothSidesAsLocalTime) {
  SYSTEMTIME before = ParseDateTime("2024-03-31 00:00:00", "%04d-%02d-%02d %02d:%02d:%02d");
  SYSTEMTIME after = ParseDateTime("2024-03-31 04:00:00", "%04d-%02d-%02d %02d:%02d:%02d");
  // The clock moves from 00:00 to 04:00, yet only three hours pass because 02:00-03:00 does not
  // exist that day.
  EXPECT_EQ(DiffSeconds(after, before), 3 * 3600);
  EXPECT_EQ(DiffSeconds(before, after), -3 * 3600);
  EXPECT_EQ(DiffSeconds(after, after), 0);
  SYSTEMTIME zero{};
  SYSTEMTIME epochPlus = MakeSystemTime(1970, 1, 2, 0);  // local midnight = 23:00 UTC Jan 1
  // An all-zero time counts as second 0 of the epoch, so the difference is 23 * 3600 = 82800.
  EXPECT_EQ(DiffSeconds(epochPlus, zero), 82800);
}

TEST_F(DownSvrUtilsTime, ParseDateTimeFillsWhatTheTextHas) {
  const char* f = "%04d-%02d-%02d %02d:%02d:%02d";
  // The weekday stays 0 although this date is a Monday: parsing fills only the fields named in the
  // format, unlike MakeSystemTime.
  EXPECT_EQ(Text(ParseDateTime("2024-05-06 07:08:09", f)), "2024-05-06 07:08:09 w0 ms0");
  EXPECT_EQ(Text(ParseDateTime("2024-05", f)), "2024-05-00 00:00:00 w0 ms0");
  EXPECT_EQ(Text(ParseDateTime("garbage", f)), "0000-00-00 00:00:00 w0 ms0");
  EXPECT_EQ(SecondsOfDay(23, 59, 59), 86399);
}

TEST_F(DownSvrUtilsTime, FileRecordTimeReadsItsDateBytes) {
  unsigned char record[340] = {};
  // Bytes 240 to 242 hold year, month and day, with the year counted from 2000. The begin second
  // is a 32-bit value at offset 256, copied with memcpy to avoid a misaligned or aliased access.
  record[240] = 24;
  record[241] = 3;
  record[242] = 31;
  int32_t begin = 3 * 3600 + 61;
  memcpy(record + 256, &begin, sizeof(begin));
  EXPECT_EQ(FormatFileRecordTime(record), "2024-03-31 04:01:01");
}

TEST(DownSvrUtils, EscapeSqlString) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", ""},
      {"'", "\\'"},
      {"\\", "\\\\"},
      {"\"", "\\\""},
      {"`", "`"},  // no escape in a literal: stored as it is either way
      {"a\\'b", "a\\\\\\'b"},  // the added backslash is not doubled again
      {"O'Neil \"Bus\" `7`", "O\\'Neil \\\"Bus\\\" `7`"},
      {"line\r\nnext\x1a", "line\\r\\nnext\\Z"},
      {"路径/文件.mp4", "路径/文件.mp4"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeSqlString(c.in), c.out) << c.in;
  // The explicit length is needed because building a string from the bare literal would stop at
  // the NUL.
  EXPECT_EQ(EscapeSqlString(std::string("a\0b", 3)), "a\\0b");  // a NUL no longer cuts
}

TEST(DownSvrUtils, SearchTypesByDownType) {
  // Both lists grow by the same number of entries, so entries at the same position form a pair:
  // type 1 adds (2, -1) and (1, -1). The unlisted types 0, 9 and -1 act like type 2.
  struct Case { int type; std::vector<int> files, alarms; } cases[] = {
      {1, {2, 1}, {-1, -1}}, {2, {2}, {-1}}, {3, {1}, {-1}}, {4, {2}, {1}},
      {5, {1}, {1}},         {0, {2}, {-1}}, {9, {2}, {-1}}, {-1, {2}, {-1}},
  };
  for (const Case& c : cases) {
    std::vector<int> alarms{7}, files{8};  // appended, not replaced
    // Alarms come before files here, the reverse of the table. Both are int vectors, so swapping
    // them would still compile.
    GetSearchTypesByDownType(c.type, alarms, files);
    std::vector<int> wantFiles{8}, wantAlarms{7};
    wantFiles.insert(wantFiles.end(), c.files.begin(), c.files.end());
    wantAlarms.insert(wantAlarms.end(), c.alarms.begin(), c.alarms.end());
    EXPECT_EQ(files, wantFiles) << c.type;
    EXPECT_EQ(alarms, wantAlarms) << c.type;
  }
}

TEST(DownSvrUtils, IsUtf8) {
  // A lead byte needs its full run of continuation bytes: C3 A9 passes, while C3 at the end and C3
  // 41 fail.
  struct Case { const char* text; bool utf8; } cases[] = {
      {"abc", true},          {"", true},           {"\x80", false},
      {"caf\xC3\xA9", true},  {"caf\xC3", true},    // cut off by the end
      {"\xE8\xB7\xAF", true}, {"\xC3\x41", false},  {"\xFE", false},
      {"\xFF", false},        {"\xF0\x9F\x98\x80", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.text;
}

TEST(DownSvrUtils, EncodingConversions) {
  EXPECT_EQ(Utf8ToWide("Zürich 路"), L"Zürich 路");
  EXPECT_EQ(WideToUtf8(L"Zürich 路"), "Zürich 路");
  EXPECT_EQ(ToAnsiString("plain"), "plain");
  EXPECT_EQ(ToAnsiString("Zürich"), "Zürich");  // the ANSI code page is UTF-8 here
  EXPECT_EQ(ToAnsiString("\x80raw"), "\x80raw");  // not UTF-8: copied unchanged
  EXPECT_EQ(AnsiToUtf8(nullptr), "");
  // The first dash of "--1" is the separator, the second the minus sign.
  EXPECT_EQ(FormatNameNumbers("cam", 3, -1), "cam-3--1");
}

TEST(DownSvrUtils, FileSize) {
  std::string path = std::string(NOLT_BINARY_DIR) + "/downsvrutils_size_" +
                     std::to_string(getpid());
  { std::ofstream(path) << "12345"; }
  // The odd start value makes a write visible: success replaces it with 5, and the failing call
  // below must leave its 99 alone.
  uint64_t size = 99;
  EXPECT_TRUE(GetFileSizeW(Utf8ToWide(path), &size));
  EXPECT_EQ(size, 5u);
  unlink(path.c_str());
  size = 99;
  EXPECT_FALSE(GetFileSizeW(Utf8ToWide(path), &size));
  EXPECT_EQ(size, 99u);
}

TEST(RecFileInfo, AccessorsKeepToTheirFields) {
  RecFileInfo info;
  memset(&info, 'x', sizeof(info));  // no terminator anywhere
  // With no terminator in the record, the accessors have to stop at the field width, 243 and 32
  // bytes, or they would run into the neighbouring fields.
  EXPECT_EQ(info.FilePath().size(), 243u);
  EXPECT_EQ(info.DevIDNO().size(), 32u);
  info.SetFilePath(std::string(300, 'p'));
  // 300 characters are cut to 242, which leaves the last of the 243 bytes for the terminator.
  EXPECT_EQ(info.FilePath(), std::string(242, 'p'));
  EXPECT_EQ(info.IsRecording, 'x');  // the byte after the path is untouched
  info.SetDevIDNO("10001");
  EXPECT_EQ(info.DevIDNO(), "10001");
  info.Year = 24;
  EXPECT_EQ(info.FullYear(), 2024);
  info.Year = 2024;
  EXPECT_EQ(info.FullYear(), 2024);
  // The field is signed and goes negative here. FileLength64 must read the same bits as unsigned
  // to return 3 GiB.
  info.FileLength = static_cast<int32_t>(0xC0000000u);  // 3 GiB
  EXPECT_EQ(info.FileLength64(), 3221225472LL);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
  // Fixes the binary layout: the highest byte of FileLength sits at offset 315. Moving a field in
  // front of it would break this check.
  EXPECT_EQ(bytes[312 + 3], 0xC0);  // little-endian at offset 312
}

}  // namespace
