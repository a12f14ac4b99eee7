/*
 * Feeds literal HTTP request texts to CHttpRequest and checks what it makes of the request line,
 * the header block and the query string. Two tables drive parameterized suites: one row per
 * request line with the parts expected from it, and one row per size limit, built at run time from
 * the class's own constants. The other tests cover header lookup, refused header blocks, typed
 * query getters and browser detection. Parse runs first and the getters then read what it stored.
 * Its result is 1 for accepted text and 0 for refused text, and an unusable request line still
 * counts as accepted.
 */
#include "service/http/CHttpRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Params = std::vector<std::pair<std::wstring, std::wstring>>;

// One row of the request-line table: the members from method to params are the getter results
// expected after a single Parse of text. The name ends up in the generated test name, so it must
// be unique in the table and hold only letters, digits or underscores.
struct LineCase {
  const char* name;
  std::string text;
  // 0 for GET, 1 for POST, 2 for HEAD and -1 for a text that matches none of them, such as
  // lower-case "get".
  int method;
  std::string methodText;
  // The whole target after decoding, query included. The path is this text up to a question mark
  // that follows at least one character.
  std::wstring url;
  std::wstring path;
  std::wstring extension;
  std::string version;
  Params params;  // every parameter, in map order
};

// Turns the parameter map into a vector so that one comparison covers names, values, order and
// count, and a parameter that should have been dropped shows up as an extra entry. GetQueryParams
// is called twice, so both calls must refer to the same container for the iterators to form a
// range.
Params AllParams(const CHttpRequest& req) {
  return Params(req.GetQueryParams().begin(), req.GetQueryParams().end());
}

const std::vector<LineCase>& LineCases() {
  // Escapes are decoded before the target is split, so the %3F in "/a%3Fb=1" starts a query, and a
  // piece splits at its first equals sign, so "p%3Dq%3D" gives the value "p=q=". The request line
  // is split at single blanks: in "GET  /a HTTP/1.1" the second part is empty and "/a" lands in
  // the version.
  static const std::vector<LineCase> cases = {
      {"EncodedEqualsInValue",
       "GET /DownloadFile.do?DownSvrPath=p%3Dq%3D&TaskID=7 HTTP/1.1\r\nHost: a\r\n\r\n", 0, "GET",
       L"/DownloadFile.do?DownSvrPath=p=q=&TaskID=7", L"/DownloadFile.do", L".do", "HTTP/1.1",
       {{L"DownSvrPath", L"p=q="}, {L"TaskID", L"7"}}},
      {"FirstOccurrenceWins", "GET /a?x=1&x=2 HTTP/1.1\r\n\r\n", 0, "GET", L"/a?x=1&x=2", L"/a",
       L"", "HTTP/1.1", {{L"x", L"1"}}},
      {"NamelessAndBarePiecesDropped", "GET /a?=1&b&c= HTTP/1.1\r\n\r\n", 0, "GET", L"/a?=1&b&c=",
       L"/a", L"", "HTTP/1.1", {{L"c", L""}}},
      {"DecodedQuestionMarkSplits", "GET /a%3Fb=1 HTTP/1.1\r\n\r\n", 0, "GET", L"/a?b=1", L"/a",
       L"", "HTTP/1.1", {{L"b", L"1"}}},
      {"LeadingQuestionMarkIsPath", "GET ?a=1 HTTP/1.1\r\n\r\n", 0, "GET", L"?a=1", L"?a=1", L"",
       "HTTP/1.1", {}},
      {"BackslashPathKept", "GET /a\\b.DO HTTP/1.1\r\n\r\n", 0, "GET", L"/a\\b.DO", L"/a\\b.DO",
       L".DO", "HTTP/1.1", {}},
      {"LowerCaseMethodIsOther", "get / HTTP/1.1\r\n\r\n", -1, "get", L"/", L"/", L"", "HTTP/1.1",
       {}},
      {"Post", "POST /AddDownFileTask.do HTTP/1.0\r\n\r\n", 1, "POST", L"/AddDownFileTask.do",
       L"/AddDownFileTask.do", L".do", "HTTP/1.0", {}},
      {"Head", "HEAD /x HTTP/1.1\r\n\r\n", 2, "HEAD", L"/x", L"/x", L"", "HTTP/1.1", {}},
      {"TwoBlanksGiveEmptyUrl", "GET  /a HTTP/1.1\r\n\r\n", 0, "GET", L"", L"", L"", "/a", {}},
      {"PartsAfterTheThirdIgnored", "GET /a HTTP/1.1 extra\r\n\r\n", 0, "GET", L"/a", L"/a", L"",
       "HTTP/1.1", {}},
      {"Base64ValueKeepsPlusSlashAndPadding",
       "GET /DownloadFile.do?DownSvrPath=ab+c/d== HTTP/1.1\r\n\r\n", 0, "GET",
       L"/DownloadFile.do?DownSvrPath=ab+c/d==", L"/DownloadFile.do", L".do", "HTTP/1.1",
       {{L"DownSvrPath", L"ab+c/d=="}}},
      {"Utf8Value", "GET /a?v=%E4%B8%AD%e6%96%87 HTTP/1.1\r\n\r\n", 0, "GET",
       L"/a?v=\u4e2d\u6587", L"/a", L"", "HTTP/1.1", {{L"v", L"\u4e2d\u6587"}}},
      {"ScriptBlockRemoved", "GET /a?x=%3Cscript%3Ealert(1)%3C/script%3Ey HTTP/1.1\r\n\r\n", 0,
       "GET", L"/a?x=y", L"/a", L"", "HTTP/1.1", {{L"x", L"y"}}},
      // A NUL would cut the path short and let "/DownloadFile.do%00x" route as the download.
      {"EncodedNulStays", "GET /DownloadFile.do%00x?a=1 HTTP/1.1\r\n\r\n", 0, "GET",
       L"/DownloadFile.do%00x?a=1", L"/DownloadFile.do%00x", L".do%00x", "HTTP/1.1",
       {{L"a", L"1"}}},
      {"MalformedEscapesStay", "GET /a?x=%G1%4&y=100% HTTP/1.1\r\n\r\n", 0, "GET",
       L"/a?x=%G1%4&y=100%", L"/a", L"", "HTTP/1.1", {{L"x", L"%G1%4"}, {L"y", L"100%"}}},
      {"TrailingPercentAtEnd", "GET /a%4 HTTP/1.1\r\n\r\n", 0, "GET", L"/a%4", L"/a%4", L"",
       "HTTP/1.1", {}},
      {"InvalidUtf8BecomesReplacement", "GET /a?v=%FFz HTTP/1.1\r\n\r\n", 0, "GET",
       L"/a?v=\ufffdz", L"/a", L"", "HTTP/1.1", {{L"v", L"\ufffdz"}}},
      {"EncodedDotsAreNotNormalised", "GET /%2e%2e/DownloadFile.do HTTP/1.1\r\n\r\n", 0, "GET",
       L"/../DownloadFile.do", L"/../DownloadFile.do", L".do", "HTTP/1.1", {}},
  };
  return cases;
}

class RequestLine : public testing::TestWithParam<LineCase> {};

TEST_P(RequestLine, Parses) {
  const LineCase& c = GetParam();
  CHttpRequest req;
  // Every row expects 1: an unknown method, an empty URL or a malformed escape is stored as found
  // and does not make the parse fail.
  EXPECT_EQ(req.Parse(c.text), 1);
  EXPECT_EQ(req.GetRawText(), c.text);
  EXPECT_EQ(req.GetMethod(), c.method);
  EXPECT_EQ(req.GetMethodText(), c.methodText);
  EXPECT_EQ(req.GetUrl(), c.url);
  EXPECT_EQ(req.GetPath(), c.path);
  EXPECT_EQ(req.GetExtension(), c.extension);
  EXPECT_EQ(req.GetVersion(), c.version);
  EXPECT_EQ(AllParams(req), c.params);
}

// Each row becomes a test of its own, such as Table/RequestLine.Parses/Post, so a single case can
// be filtered and run alone.
INSTANTIATE_TEST_SUITE_P(Table, RequestLine, testing::ValuesIn(LineCases()),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

// None of these first lines has three blank-separated parts: "GET /a" has two and the others one.
// Parse goes on to the headers all the same, so its result does not tell a caller whether the
// request line was usable.
TEST(CHttpRequest, UnusableRequestLineLeavesItUnparsedButReadsHeaders) {
  for (const char* text : {"GET /a\r\nRange: bytes=1-2\r\n\r\n", "\r\nRange: bytes=1-2\r\n\r\n",
                           "GARBAGE\r\nRange: bytes=1-2\r\n\r\n"}) {
    // A fresh object per text, so nothing stored by one parse can satisfy the checks of the next.
    CHttpRequest req;
    EXPECT_EQ(req.Parse(text), 1) << text;
    // A request without a usable line also reports kMethodGet, so the code alone does not prove
    // that a GET was received; the method text does.
    EXPECT_EQ(req.GetMethod(), CHttpRequest::kMethodGet);
    EXPECT_EQ(req.GetMethodText(), "");
    EXPECT_EQ(req.GetUrl(), L"");
    EXPECT_EQ(req.GetPath(), L"");
    EXPECT_EQ(req.GetVersion(), "");
    EXPECT_EQ(req.GetHeader("Range"), "bytes=1-2");
  }
  CHttpRequest empty;
  EXPECT_EQ(empty.Parse(""), 1);
  EXPECT_TRUE(empty.GetHeaders().empty());
  // Called directly, ParseRequestLine reports a two-part line as false, a result that Parse does
  // not pass on.
  EXPECT_FALSE(empty.ParseRequestLine("GET /a", false));
}

// Blanks around a value are trimmed but tabs are kept, and the two equal Content-Length lines
// collapse into one entry. Lines without a colon, or with nothing before it, are skipped, and
// reading stops at the blank line, so Body-Line is not found.
TEST(CHttpRequest, HeaderLines) {
  CHttpRequest req;
  ASSERT_EQ(req.Parse("GET / HTTP/1.1\r\n"
                      "content-length:  13 \r\n"
                      "Content-Length: 13\r\n"
                      "X-Tab:\tv\t\r\n"
                      "no colon here\r\n"
                      ": starts with colon\r\n"
                      "Host: a:8080\r\n"
                      "Empty:\r\n"
                      "\r\n"
                      "Body-Line: not a header\r\n"),
            1);
  // Names are stored in upper case, and the lookups below ignore case. Host keeps its port because
  // a line is split at the first colon only.
  std::map<std::string, std::string> expected = {
      {"CONTENT-LENGTH", "13"}, {"X-TAB", "\tv\t"}, {"HOST", "a:8080"}, {"EMPTY", ""}};
  EXPECT_EQ(req.GetHeaders(), expected);
  EXPECT_EQ(req.GetHeader("host"), "a:8080");
  EXPECT_EQ(req.GetHeader("Missing", "dflt"), "dflt");
  EXPECT_EQ(req.GetHeader("Body-Line"), "");
  EXPECT_EQ(req.GetHeaderW(L"content-length", L"x"), L"13");
  EXPECT_EQ(req.GetHeaderW(L"missing", L"x"), L"x");
  // The question is put negatively: true here because no line named keep-alive was sent, false
  // below once there is one.
  EXPECT_TRUE(req.HasNoKeepAliveHeader());

  CHttpRequest keep;
  keep.Parse("GET / HTTP/1.1\r\nkeep-alive: 300\r\n\r\n");
  EXPECT_FALSE(keep.HasNoKeepAliveHeader());
}

// Header blocks that the TCP library refuses to frame are not read here either, so a
// request never means one thing to the framer and another to the handlers.
TEST(CHttpRequest, RefusesWhatTheFramerRefuses) {
  // In order: a blank before the colon, two folded lines, Transfer-Encoding alone and beside a
  // length, two different lengths, a bare line feed between headers, and a carriage return inside
  // a name. In the sixth text the body would be three or four bytes long, depending on which line
  // is believed. The repeated length in HeaderLines passes because both values are 13.
  const char* refused[] = {
      "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nhello",
      "POST / HTTP/1.1\r\nX: a\r\n Content-Length: 5\r\n\r\nhello",
      "POST / HTTP/1.1\r\nX: a\r\n\tfolded\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\ntransfer-encoding: chunked\r\n\r\nabc",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
      "POST / HTTP/1.1\r\nX: a\nContent-Length: 5\r\n\r\nhello",
      "GET / HTTP/1.1\r\nX\r: a\r\n\r\n",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    CHttpRequest req;
    EXPECT_EQ(req.Parse(text), 0);
    // Nothing is kept, not even the headers that came before the refused line, so no handler can
    // act on half a block.
    EXPECT_TRUE(req.GetHeaders().empty());
  }
}

TEST(CHttpRequest, QueryGetters) {
  CHttpRequest req;
  req.Parse("GET /AddDownFileTask.do?TaskID=7&Big=5000000000&Bad=x7&Name=%E4%B8%AD"
            "&Begin=2026-12-19%2004:05:06&Blank= HTTP/1.1\r\n\r\n");
  EXPECT_EQ(req.GetQueryParam("TaskID", ""), "7");
  // The narrow getter returns UTF-8: %E4%B8%AD is one character and three bytes.
  EXPECT_EQ(req.GetQueryParam("Name", ""), "\xE4\xB8\xAD");
  EXPECT_EQ(req.GetQueryParam("taskid", "none"), "none");  // names are exact
  EXPECT_EQ(req.GetQueryParam("Missing", ""), "");
  // A parameter that is present but empty wins over the default in the text getters, while the
  // integer getter below turns the same parameter into its default.
  EXPECT_EQ(req.GetQueryParam("Blank", "d"), "");
  EXPECT_EQ(req.GetQueryParamW(L"TaskID"), L"7");
  EXPECT_EQ(req.GetQueryParamW(L"Missing", L"d"), L"d");
  EXPECT_EQ(req.GetQueryParamInt(L"TaskID", -1), 7);
  // Text that is no number, an empty value and a missing name all give the fallback, so a caller
  // cannot tell them apart.
  EXPECT_EQ(req.GetQueryParamInt(L"Bad", -1), -1);
  EXPECT_EQ(req.GetQueryParamInt(L"Blank", -1), -1);
  EXPECT_EQ(req.GetQueryParamInt(L"Missing", -1), -1);
  // 5000000000 is above the 32-bit maximum of 2147483647, so this fails if the value passes
  // through a 32-bit integer.
  EXPECT_EQ(req.GetQueryParamInt64(L"Big", -1), 5000000000LL);
  EXPECT_EQ(req.GetQueryParamInt64(L"Missing", -1), -1);

  // Differs from Begin in every field, so a result mixed from both would be noticed.
  xDateTime fallback(2000, 1, 2, 3, 4, 5);
  // The blank between date and time travels as %20, since a raw one would end the URL part of the
  // request line.
  xDateTime begin = req.GetQueryParamDate(L"Begin", fallback);
  EXPECT_EQ(begin, xDateTime(2026, 12, 19, 4, 5, 6));
  EXPECT_EQ(req.GetQueryParamDate(L"Bad", fallback), fallback);
  EXPECT_EQ(req.GetQueryParamDate(L"Missing", fallback), fallback);
}

struct SizeCase {
  const char* name;
  std::string text;
  int result;
};

// Builds count lines, X-0 up to X-(count - 1), without the closing blank line. The names must
// differ, because equal names would share one entry and the stored count would no longer match the
// line count.
std::string Headers(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
  return s;
}

const std::vector<SizeCase>& SizeCases() {
  const size_t kLine = CHttpRequest::kMaxRequestLine;
  const std::string head = "GET /";
  const std::string tail = " HTTP/1.1";
  // Pads the path so that the line has exactly the given length. The fixed parts take 5 + 9 = 14
  // bytes, so a length of 20 gives six letters; below 14 the unsigned subtraction would wrap
  // around.
  auto line = [&](size_t length) {
    return head + std::string(length - head.size() - tail.size(), 'a') + tail;
  };
  // The line cap does not count the line break: kLine bytes plus CRLF pass, one byte more is
  // refused, with or without a break after it. The oversized block needs only one header, as its
  // value alone is kMaxHeaderBlock long. The last row puts a hundred times the allowed header
  // lines after the blank line, where they are body and are not counted.
  static const std::vector<SizeCase> cases = {
      {"RequestLineAtCap", line(kLine) + "\r\n\r\n", 1},
      {"RequestLineAboveCap", line(kLine + 1) + "\r\n\r\n", 0},
      {"RequestLineAboveCapWithoutBreak", line(kLine + 1), 0},
      {"HeaderLinesAtCap", "GET / HTTP/1.1\r\n" + Headers(CHttpRequest::kMaxHeaderLines) + "\r\n",
       1},
      {"HeaderLinesAboveCap",
       "GET / HTTP/1.1\r\n" + Headers(CHttpRequest::kMaxHeaderLines + 1) + "\r\n", 0},
      {"HeaderBlockAboveCap",
       "GET / HTTP/1.1\r\nX: " + std::string(CHttpRequest::kMaxHeaderBlock, 'v') + "\r\n\r\n", 0},
      {"LargeBodyIsNotHeaders",
       "POST / HTTP/1.1\r\nX: v\r\n\r\n" + Headers(CHttpRequest::kMaxHeaderLines * 100), 1},
  };
  return cases;
}

class RequestSize : public testing::TestWithParam<SizeCase> {};

TEST_P(RequestSize, IsCapped) {
  const SizeCase& c = GetParam();
  CHttpRequest req;
  EXPECT_EQ(req.Parse(c.text), c.result);
  EXPECT_EQ(req.GetRawText(), c.text);  // kept whole either way, for the caller's log
  if (c.result == 0) {
    EXPECT_EQ(req.GetPath(), L"");
    EXPECT_TRUE(req.GetHeaders().empty());
  } else {
    // The accepted rows differ in path and header count, so only conditions that hold for all of
    // them are checked.
    EXPECT_EQ(req.GetPath().substr(0, 1), L"/");
    EXPECT_LE(req.GetHeaders().size(), CHttpRequest::kMaxHeaderLines);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RequestSize, testing::ValuesIn(SizeCases()),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CHttpRequest, InternetExplorerDetection) {
  struct Case {
    std::string text;
    bool ie;
  };
  // An "rv" does not decide the matter alone: the Firefox text holds one and still gives false.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nUser-Agent: Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0)\r\n", true},
      {"GET / HTTP/1.1\r\nUser-Agent: Mozilla/5.0 (X11; rv:120.0) Gecko Firefox/120.0\r\n", false},
      {"GET / HTTP/1.1\r\nUser-Agent: compatible; msie 9.0\r\n", true},
      // Only the lower-case "msie" counts by itself.
      {"GET / HTTP/1.1\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 8.0)\r\n", false},
      {"GET / HTTP/1.1\r\nUser-Agent: curl/8.4.0\r\n", false},
      // The whole text is searched: "fileserver" holds an "rv".
      {"GET / HTTP/1.1\r\nHost: fileserver\r\nUser-Agent: curl/8.4.0\r\n", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CHttpRequest::IsIEBrowser(c.text), c.ie) << c.text;

  // Both readings give the same text, since the ANSI code page is UTF-8 here.
  CHttpRequest ie, other;
  ie.Parse("GET /a?v=%E4%B8%AD HTTP/1.1\r\nUser-Agent: Trident/7.0; rv:11.0\r\n\r\n");
  other.Parse("GET /a?v=%E4%B8%AD HTTP/1.1\r\nUser-Agent: curl/8.4.0\r\n\r\n");
  EXPECT_EQ(ie.GetQueryParamW(L"v"), L"\u4e2d");
  EXPECT_EQ(other.GetQueryParamW(L"v"), L"\u4e2d");
}

}  // namespace
