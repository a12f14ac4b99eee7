/*
 * Checks how request parameters become integers, dates and file names. Parsed runs real request
 * text through CHttpRequest, so the getters see values that went through the same decoding as live
 * ones. A getter reports failure by its result and, for a missing integer, also fills in the
 * CHttpResponse. The fixed-position helpers are called directly to pin down what they leave
 * unchecked.
 */
#include <gtest/gtest.h>

#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponse.h"
#include "service/http/HttpParamParsers.h"

namespace {

// The query goes into the request line as it is, so blanks in it must be written as %20.
CHttpRequest Parsed(const std::string& query) {
  CHttpRequest req;
  EXPECT_EQ(1, req.Parse("GET /x.do?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  return req;
}

TEST(HttpReqParams, IntegerTexts) {
  struct Case {
    const char* text;
    bool integer;
  } cases[] = {{"12", true},   {"-7", true}, {"-", true},  {"12a", false},
               {"1-2", false}, {"", false},  {" 1", false}, {"007", true}};
  // A minus sign counts only in first place, yet a lone "-" passes; GetIntParam then turns it into
  // 0.
  for (const Case& c : cases) EXPECT_EQ(c.integer, IsIntegerText(c.text)) << c.text;
}

TEST(HttpReqParams, IntParamTrimsBlanksAndFallsBackToTheDefault) {
  struct Case {
    const char* query;
    bool ok;
    int value;
    // Set only when the value is absent or blank after trimming. A malformed one such as "12a"
    // yields the default without a reply.
    bool missingReply;
  } cases[] = {
      {"v=%2012%20", true, 12, false}, {"v=-7", true, -7, false}, {"v=-", true, 0, false},
      {"v=12a", false, 5, false},      {"v=1-2", false, 5, false}, {"v=%20%20%20", false, 5, true},
      {"w=1", false, 5, true},
  };
  for (const Case& c : cases) {
    CHttpRequest req = Parsed(c.query);
    CHttpResponse resp;
    // Starts at neither the default nor an expected value, so reading 5 proves that the default
    // was written.
    int32_t value = 99;
    EXPECT_EQ(c.ok, req.GetIntParam(resp, "v", value, 5)) << c.query;
    EXPECT_EQ(c.value, value) << c.query;
    EXPECT_EQ(c.missingReply, resp.IsReplySet()) << c.query;
    if (c.missingReply) {
      EXPECT_EQ("HTTP/1.1 200 OK", resp.GetHeaderBlock().substr(0, 15));
      EXPECT_NE(std::string::npos, resp.GetBody().find("\"Can't find v in parameters\""));
      EXPECT_NE(std::string::npos, resp.GetBody().find("\"status\" : 1"));
    }
  }
}

TEST(HttpReqParams, DateParamReadsBothFormsByLength) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {{"2024-01-05%2008:30:00", true}, {"20240105083000", true},
               {"2024-01-05T08:30:00", true},   {"2024-1-5%208:30:00", false},
               {"2024-01-05%2008:3a:00", false}};
  for (const Case& c : cases) {
    CHttpRequest req = Parsed(std::string("t=") + c.value);
    CHttpResponse resp;
    SYSTEMTIME st{};
    st.wMilliseconds = 9;
    ASSERT_EQ(c.ok, req.GetDateParam(resp, "t", st)) << c.value;
    if (!c.ok) continue;
    EXPECT_EQ(2024, st.wYear);
    EXPECT_EQ(1, st.wMonth);
    EXPECT_EQ(5, st.wDay);
    EXPECT_EQ(8, st.wHour);
    EXPECT_EQ(30, st.wMinute);
    EXPECT_EQ(0, st.wSecond);
    EXPECT_EQ(0, st.wMilliseconds);
    // That day was a Friday, which would be 5, so the weekday is not worked out.
    EXPECT_EQ(0, st.wDayOfWeek);
  }
}

TEST(HttpReqParams, FixedPositionDateParts) {
  WORD y = 0, m = 0, d = 0;
  EXPECT_TRUE(ParseDateDashed("2024/01/05", y, m, d));  // separators are not looked at
  EXPECT_EQ(2024, y);
  EXPECT_TRUE(ParseDateCompact("20241399", y, m, d));  // no range check here
  EXPECT_EQ(13, m);
  EXPECT_EQ(99, d);
  EXPECT_FALSE(ParseDateCompact("2024010", y, m, d));
  EXPECT_FALSE(ParseDateByLength("2024-01-0", y, m, d));
  WORD v = 0;
  // Two digits are wanted from index 1, but "12" has just one left there.
  EXPECT_FALSE(ParseNumberAt("12", 1, 2, v));
  EXPECT_TRUE(ParseNumberAt("x42", 1, 2, v));
  EXPECT_EQ(42, v);
}

TEST(HttpReqParams, PercentDecodeAndFileNames) {
  EXPECT_EQ("a b+c/", PercentDecode("a%20b+c%2F"));
  EXPECT_EQ("100%zz", PercentDecode("100%zz"));  // no digits: kept
  EXPECT_EQ(L"c.mp4", FileNameFromPath(L"C:\\a/b\\c.mp4"));
  EXPECT_EQ(L"d.264", FileNameFromPath(L"/data/gStorage/d.264"));
  // Without a separator the result is empty, not the whole text.
  EXPECT_EQ(L"", FileNameFromPath(L"plain.264"));
}

}  // namespace
