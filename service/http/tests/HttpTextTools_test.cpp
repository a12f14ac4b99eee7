/*
 * Table tests for the text helpers behind HTTP headers and URLs: the URL codec, byte ranges, dates
 * and cookies. The tables fix how each helper treats malformed input, which differs: bad escapes
 * stay as text, dates give 0, name lookups give -1, and a failed cookie lookup leaves the output
 * alone. Ranges are tested in two stages, first the raw numbers and then the range fitted to a
 * file's size. The date tests run in a shifted time zone set up by their fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "service/http/HttpCookie.h"
#include "service/http/HttpDate.h"
#include "service/http/HttpRange.h"
#include "service/http/HttpUrlCodec.h"

namespace {

TEST(HttpUrlCodec, Decode) {
  struct Case {
    std::string in, out;
  };
  // A '%' without two hex digits is copied and decoding goes on with the next character, so "%%41"
  // keeps the first '%' and turns "%41" into 'A'.
  const Case cases[] = {
      {"a+b%41", "a+bA"},
      {"%3d%3D%2f%2F", "==//"},
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"%", "%"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"100%", "100%"},
      {"%G1", "%G1"},
      {"%1G%41", "%1GA"},
      {"%%41", "%A"},
      {"%00", "%00"},  // never a NUL
      {"a%00b%01", "a%00b\x01"},
      {"%0D%0A", "\r\n"},
      {"%FF", "\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

TEST(HttpUrlCodec, EncodeAndRoundTrip) {
  EXPECT_EQ(UrlEncode("Ab9/x.y"), "Ab9/x.y");
  // '-' and '_' are escaped too, while '/' and '.' stay. A plus sign must be escaped, as decoding
  // would turn it into a blank.
  EXPECT_EQ(UrlEncode("a b-_=&?%+"), "a%20b%2D%5F%3D%26%3F%25%2B");
  EXPECT_EQ(UrlEncode("\xE4\xB8\xAD\xFF"), "%E4%B8%AD%FF");
  std::string all;
  // Starts at 1 because "%00" is not decoded and a NUL could not make the round trip.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(UrlDecode(UrlEncode(all)), all);
}

TEST(HttpUrlCodec, HexDigits) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(http::HexDigitValue(digits[i]), values[i]);
  // These are mostly the direct neighbours of the digit ranges, such as '/' and ':' around 0 to 9.
  // \xFF is negative where char is signed, which would break a lookup that uses it as an index.
  for (char c : std::string("gG/:@` %\xFF")) EXPECT_EQ(http::HexDigitValue(c), -1) << c;
  for (int v = 0; v < 16; ++v) EXPECT_EQ(http::HexDigitChar(v), "0123456789ABCDEF"[v]);
}

TEST(HttpRange, Table) {
  // Values put in before the call, so that a bound the header does not give shows up unchanged.
  constexpr uint32_t kStart = 7, kEnd = 1000;
  struct Case {
    std::string value;
    uint32_t start, end;
  };
  // The end is exclusive: "100-199" gives 100 and 200. Numbers too large stop at 0xFFFFFFFF, and
  // adding one there does not wrap to 0. Only the first of several ranges is read.
  const Case cases[] = {
      {"bytes=100-199", 100, 200},
      {"bytes=100-", 100, kEnd},
      {"bytes=-500", kStart, 501},
      {"bytes=0-1,5-9", 0, 2},
      {"bytes= 5 - 9 ", 5, 10},
      {"5-9", 5, 10},
      {"bytes=0-0", 0, 1},
      {"bytes=abc", kStart, kEnd},
      {"", kStart, kEnd},
      {"bytes=x-y", 0, 1},
      {"bytes=+3-4", 3, 5},
      {"bytes=\t5-9", 5, 10},
      {"bytes=0-99999999999999999999", 0, 0xFFFFFFFFu},
      {"bytes=4294967295-4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"bytes=4294967294-4294967294", 0xFFFFFFFEu, 0xFFFFFFFFu},
      {"bytes=9-3", 9, 4},  // the sender decides what a reversed range gets
  };
  for (const Case& c : cases) {
    uint32_t start = kStart, end = kEnd;
    // The result is 1 even for text without a range, so it says nothing about whether the bounds
    // are usable.
    EXPECT_EQ(ParseHttpRange(c.value, start, end), 1);
    EXPECT_EQ(start, c.start) << c.value;
    EXPECT_EQ(end, c.end) << c.value;
  }
}

TEST(HttpRange, ResolvedRangesLieInTheFileAndAreNeverEmpty) {
  struct Case {
    std::string value;
    bool ok;
    uint64_t start, end;
  };
  // Here "-5" means the last five bytes, 95 to 100, unlike in the table above. "5-4" becomes 5 to
  // 5, which is empty and refused, and "100-" starts just past the last byte.
  const Case cases[] = {
      {"bytes=10-19", true, 10, 20}, {"bytes=90-", true, 90, 100}, {"bytes=-5", true, 95, 100},
      {"bytes=50-10", false, 0, 0},  {"bytes=5-4", false, 0, 0},   {"bytes=100-", false, 0, 0},
      {"bytes=-0", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t start = 0, end = 100;
    EXPECT_EQ(ResolveHttpRange(c.value, 100, start, end), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(start, c.start) << c.value;
      EXPECT_EQ(end, c.end) << c.value;
    }
  }
}

class HttpDateTest : public testing::Test {
 protected:
  // Far from UTC, so that a local-time slip shows.
  void SetUp() override {
    const char* tz = getenv("TZ");
    m_hadTz = tz != nullptr;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    if (m_hadTz) m_tz = tz;
    // Five and a half hours ahead of UTC, so a mix-up with local time would be off by 19800
    // seconds.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
  }
  void TearDown() override {
    if (m_hadTz) {
      setenv("TZ", m_tz.c_str(), 1);
    } else {
      // An empty TZ would not be the same as none, so a variable that was absent is removed again.
      unsetenv("TZ");
    }
    tzset();
  }
  bool m_hadTz = false;
  std::string m_tz;
};

TEST_F(HttpDateTest, Parse) {
  EXPECT_EQ(ParseHttpDate("Thu, 01 Jan 1970 00:00:10 GMT"), 10);
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHttpDate("Xyz, 29 Feb 2024 23:59:59 GMT"), 1709251199);  // weekday unused
  // 0 is the failure result, so it cannot be told from the first second of 1970.
  EXPECT_EQ(ParseHttpDate("Thu, 01 jan 1970 00:00:10 GMT"), 0);           // month is exact
  EXPECT_EQ(ParseHttpDate("Thu, 01 Foo 1970 00:00:10 GMT"), 0);
  EXPECT_EQ(ParseHttpDate("yesterday"), 0);
  EXPECT_EQ(ParseHttpDate(""), 0);
}

TEST_F(HttpDateTest, FormatIsUtcAndReadsBack) {
  // The text has whole seconds only, so the time read back must lie between the clock values taken
  // before and after.
  time_t before = time(nullptr);
  std::string text = FormatHttpDate();
  time_t after = time(nullptr);
  // "Sat, 19 Dec 2026 04:00:00 GMT"
  ASSERT_EQ(text.size(), 29u) << text;
  EXPECT_GE(WeekdayIndexFromName(text.substr(0, 3)), 0) << text;
  EXPECT_EQ(text.substr(3, 2), ", ");
  EXPECT_GE(MonthIndexFromName(text.substr(8, 3)), 0) << text;
  EXPECT_EQ(text.substr(25), " GMT");
  EXPECT_LE(text.size(), 31u);
  int64_t back = ParseHttpDate(text);
  EXPECT_GE(back, before);
  EXPECT_LE(back, after);
}

TEST(HttpDate, Names) {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(MonthIndexFromName(months[i]), i);
  const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(WeekdayIndexFromName(days[i]), i);
    EXPECT_STREQ(WeekdayName(i), days[i]);
  }
  for (const char* bad : {"jan", "JAN", "Janu", "Ja", ""}) EXPECT_EQ(MonthIndexFromName(bad), -1);
  for (const char* bad : {"sun", "Sunday", ""}) EXPECT_EQ(WeekdayIndexFromName(bad), -1);
  // An index out of range gives a single blank rather than a null pointer.
  EXPECT_STREQ(WeekdayName(7), " ");
  EXPECT_STREQ(WeekdayName(-1), " ");
}

TEST(HttpCookie, Attributes) {
  const std::string cookie = "sid=AB12; expires=Thu, 01 Jan 1970 00:00:10 GMT";
  std::string value;
  EXPECT_TRUE(ParseCookieAttribute(cookie, "expires", value));
  // The value runs up to the semicolon, so the comma and blanks of a date stay in it.
  EXPECT_EQ(value, "Thu, 01 Jan 1970 00:00:10 GMT");
  EXPECT_TRUE(ParseCookieAttribute(cookie, "sid", value));
  EXPECT_EQ(value, "AB12");
  value = "untouched";
  EXPECT_FALSE(ParseCookieAttribute(cookie, "SID", value));
  EXPECT_FALSE(ParseCookieAttribute("", "sid", value));
  EXPECT_FALSE(ParseCookieAttribute("noequals", "noequals", value));
  EXPECT_EQ(value, "untouched");

  std::map<std::string, std::string> attrs;
  // Four pairs are read but a occurs twice, so 3 counts distinct names. The later a wins, "bare"
  // is dropped for lack of '=', and only the first '=' splits, which leaves "/x=y" whole.
  EXPECT_EQ(ParseCookieAttributes(" a = 1 ;a=2;bare; =v;path=/x=y;", attrs), 3);
  std::map<std::string, std::string> expected = {{"a", "2"}, {"", "v"}, {"path", "/x=y"}};
  EXPECT_EQ(attrs, expected);
}

}  // namespace
