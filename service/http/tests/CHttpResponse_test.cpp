/*
 * Checks byte for byte the replies that CHttpResponse composes. SetHeader fills an ordered header
 * table, and a status setter then fixes status line, table and body as the reply text, so headers
 * have to be set before it. The JSON, JSONP and script setters build a body and end in the same
 * kind of composed reply, while a file reply keeps a path and leaves the sending to the caller.
 * The last tests cover the sent flag and the lookup of a MIME type by file extension.
 */
#include "service/http/CHttpResponse.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "service/http/HttpMimeType.h"

namespace {

// Joins an expected reply. Each line in headers must bring its own CRLF; the one added after them
// is the blank line that ends the block, so empty headers still give a complete reply.
std::string Reply(const std::string& status, const std::string& headers, const std::string& body) {
  return status + "\r\n" + headers + "\r\n" + body;
}

TEST(CHttpResponse, StatusLines) {
  struct Case {
    // A pointer to a base class member can be applied to a CHttpResponse, so one loop serves all
    // the setters that share this signature.
    int (CHttpResponseBase::*setter)(const std::string&);
    const char* status;
  };
  const Case cases[] = {
      {&CHttpResponseBase::SetSwitchingProtocols, "HTTP/1.1 101 Switching Protocols"},
      {&CHttpResponseBase::SetOk, "HTTP/1.1 200 OK"},
      {&CHttpResponseBase::SetPartialContent, "HTTP/1.1 206 Partial Content"},
      {&CHttpResponseBase::SetBadRequest, "HTTP/1.1 400 Bad Request"},
      {&CHttpResponseBase::SetForbidden, "HTTP/1.1 403 Forbidden"},
      {&CHttpResponseBase::SetNotFound, "HTTP/1.1 404 Not Found"},
      {&CHttpResponseBase::SetServiceUnavailable, "HTTP/1.1 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    CHttpResponse body;
    EXPECT_FALSE(body.IsReplySet());
    // The parentheses around body.*c.setter are required, because a call binds tighter than the
    // member pointer operator.
    EXPECT_EQ((body.*c.setter)("no record found"), 1);
    EXPECT_EQ(body.GetText(), Reply(c.status, "Content-Length: 15\r\n", "no record found"));
    EXPECT_TRUE(body.IsReplySet());
    EXPECT_EQ(body.GetReplyKind(), CHttpResponseBase::kReplyText);

    CHttpResponse empty;  // an empty body gets no Content-Length
    (empty.*c.setter)("");
    EXPECT_EQ(empty.GetText(), Reply(c.status, "", ""));
  }
}

// The two partial getters must add up to the full text: the header block includes its closing
// blank line and the body starts right after it.
TEST(CHttpResponse, NotFoundIsByteExact) {
  CHttpResponse r;
  r.SetNotFound("No found request handler");
  EXPECT_EQ(r.GetText(),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 24\r\n\r\nNo found request handler");
  EXPECT_EQ(r.GetHeaderBlock(), "HTTP/1.1 404 Not Found\r\nContent-Length: 24\r\n\r\n");
  EXPECT_EQ(r.GetBody(), "No found request handler");
}

TEST(CHttpResponse, HeadersKeepTheirPlaceAndLastValue) {
  CHttpResponse r;
  r.SetHeader("Connection", "close");
  r.SetHeader("Server", "NoltFetchd");
  // Setting a name again replaces the value where it stands, so Connection stays ahead of Server.
  r.SetHeader("Connection", "keep-alive");
  r.SetHeader("connection", "other");  // names are case-sensitive
  r.SetOk("ab");
  r.SetHeader("Late", "1");  // after the setter: not in this block
  EXPECT_EQ(r.GetText(), Reply("HTTP/1.1 200 OK",
                               "Connection: keep-alive\r\nServer: NoltFetchd\r\n"
                               "connection: other\r\nContent-Length: 2\r\n",
                               "ab"));
  // A second setter replaces status line, body and block; the table keeps every header.
  r.SetNotFound("xyz");
  // The first setter entered Content-Length into the table before Late was added. The second one
  // therefore changes 2 to 3 in that place, and Late comes after it.
  EXPECT_EQ(r.GetText(), Reply("HTTP/1.1 404 Not Found",
                               "Connection: keep-alive\r\nServer: NoltFetchd\r\n"
                               "connection: other\r\nContent-Length: 3\r\nLate: 1\r\n",
                               "xyz"));
}

// With an empty body the setter neither adds nor overwrites Content-Length. A reply whose bytes
// are sent separately needs this to announce their length.
TEST(CHttpResponse, EmptyBodyKeepsAGivenContentLength) {
  CHttpResponse r;
  r.SetHeader("Content-Length", "100");
  r.SetOk("");
  EXPECT_EQ(r.GetText(), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
}

// Each CR and each LF in a header name or value becomes one blank, so a file name cannot start a
// new header or end the block early. The CRLF before Set-Cookie turns into two blanks and the
// double CRLF before body.mp4 into four.
TEST(CHttpResponse, LineBreaksInHeadersCannotSplitTheReply) {
  CHttpResponse r;
  r.SetHeader("Content-Disposition", "attachment;filename=a\r\nSet-Cookie: x=1\r\n\r\nbody.mp4");
  r.SetHeader("X\r\nY", "v");
  r.SetOk("");
  EXPECT_EQ(r.GetText(),
            "HTTP/1.1 200 OK\r\n"
            "Content-Disposition: attachment;filename=a  Set-Cookie: x=1    body.mp4\r\n"
            "X  Y: v\r\n\r\n");
}

// The header sequence of a ranged download. A range counts both ends, so 100-199 covers 199 - 100
// + 1 = 100 bytes, which is the Content-Length set here and left alone by the empty body.
TEST(CHttpResponse, FileSenderHeaders) {
  CHttpResponse r;
  r.SetHeader("Connection", "close");  // from the request, replaced below
  r.SetHeader("Server", "NoltFetchd");
  r.SetHeader("Date", "Sat, 19 Dec 2026 04:00:00 GMT");
  r.SetHeader("Connection", "keep-alive");
  r.SetHeader("Accept-Ranges", "bytes");
  r.SetHeader("Pragma", "no-cache");
  r.SetHeader("Cache-Control", "no-cache");
  r.SetHeader("Content-Type", "application/octet-stream");
  r.SetHeader("Content-Transfer-Encoding", "binary");
  r.SetHeader("Content-Disposition", "attachment;filename=ch1.mp4");
  r.SetHeader("Content-Range", "bytes 100-199/1000");
  r.SetHeader("Content-Length", "100");
  r.SetPartialContent("");
  EXPECT_EQ(r.GetText(),
            "HTTP/1.1 206 Partial Content\r\n"
            "Connection: keep-alive\r\n"
            "Server: NoltFetchd\r\n"
            "Date: Sat, 19 Dec 2026 04:00:00 GMT\r\n"
            "Accept-Ranges: bytes\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: binary\r\n"
            "Content-Disposition: attachment;filename=ch1.mp4\r\n"
            "Content-Range: bytes 100-199/1000\r\n"
            "Content-Length: 100\r\n"
            "\r\n");
}

TEST(CHttpResponse, JsonBodies) {
  const std::string kOk = "HTTP/1.1 200 OK";
  // Takes the length from the expected body, so changing a body below needs no second edit.
  auto withLength = [&](const std::string& body) {
    return Reply(kOk, "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  };
  // The first case captures this by reference, so it must stay alive until the loop has run.
  Json::Value data;
  data["TaskID"] = 5;
  struct Case {
    const char* name;
    // Hides the different argument lists of the JSON setters behind one call.
    std::function<void(CHttpResponse&)> set;
    std::string body;
  };
  // Status runs against the bool: true gives 0 and false gives 1, while SetJsonError passes its
  // own code through. Members come out sorted by name, a null value is written rather than left
  // out, and the final line feed belongs to the body and is counted in its length.
  const Case cases[] = {
      {"ResultOk", [&](CHttpResponse& r) { r.SetJsonResult(true, "ok", data); },
       "{\n   \"data\" : {\n      \"TaskID\" : 5\n   },\n   \"message\" : \"ok\",\n"
       "   \"status\" : 0\n}\n"},
      {"ResultFailed", [](CHttpResponse& r) { r.SetJsonResult(false, "no", Json::Value()); },
       "{\n   \"data\" : null,\n   \"message\" : \"no\",\n   \"status\" : 1\n}\n"},
      {"Error", [](CHttpResponse& r) { r.SetJsonError("task failed", 2); },
       "{\n   \"message\" : \"task failed\",\n   \"status\" : 2\n}\n"},
      {"Failed", [](CHttpResponse& r) { r.SetJsonFailed("Can't find UserID in parameters"); },
       "{\n   \"message\" : \"Can't find UserID in parameters\",\n   \"status\" : 1\n}\n"},
      {"Ok", [](CHttpResponse& r) { r.SetJsonOk("done"); },
       "{\n   \"message\" : \"done\",\n   \"status\" : 0\n}\n"},
      {"QuotesEscaped", [](CHttpResponse& r) { r.SetJsonFailed("a\"b\\c\r\n"); },
       "{\n   \"message\" : \"a\\\"b\\\\c\\r\\n\",\n   \"status\" : 1\n}\n"},
      {"NonAsciiEscaped", [](CHttpResponse& r) { r.SetJsonFailed("\xE4\xB8\xAD"); },
       "{\n   \"message\" : \"\\u4e2d\",\n   \"status\" : 1\n}\n"},
  };
  for (const Case& c : cases) {
    CHttpResponse r;
    c.set(r);
    EXPECT_EQ(r.GetText(), withLength(c.body)) << c.name;
    EXPECT_EQ(r.GetReplyKind(), CHttpResponseBase::kReplyText);
  }
}

TEST(CHttpResponse, JsonPAndJavaScript) {
  CHttpResponse p;
  p.SetJsonP(L"{\"a\":\"\u4e2d\"}", L"cb");
  // Wide text goes out as UTF-8 and the length counts bytes: the callback name and parentheses
  // take 4, the JSON takes 11 because its one Chinese character needs 3, together 15.
  EXPECT_EQ(p.GetText(), Reply("HTTP/1.1 200 OK",
                               "Content-Type: text/javascript;charset=UTF-8\r\n"
                               "Content-Length: 15\r\n",
                               "cb({\"a\":\"\xE4\xB8\xAD\"})"));
  // The kind follows the callback wrapper and not the content type: the script reply below has the
  // same type but stays kReplyText.
  EXPECT_EQ(p.GetReplyKind(), CHttpResponseBase::kReplyJsonP);

  CHttpResponse js;
  js.SetJavaScript(L"var a=1;");
  EXPECT_EQ(js.GetText(), Reply("HTTP/1.1 200 OK",
                                "Content-Type: text/javascript;charset=UTF-8\r\n"
                                "Content-Length: 8\r\n",
                                "var a=1;"));
  EXPECT_EQ(js.GetReplyKind(), CHttpResponseBase::kReplyText);
}

TEST(CHttpResponse, JsonPError) {
  // The same object is expected in every row; only the wrapping, the content type and the reply
  // kind vary.
  const std::string json =
      "{\n   \"errorcoder\" : 7,\n   \"jsession\" : \"S1\",\n   \"message\" : \"m\",\n"
      "   \"status\" : 1\n}\n";
  auto length = [](const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
  };
  struct Case {
    bool jsonp, utf8;
    const wchar_t* callback;
    std::string contentType;
    std::string body;
    // 1 when the body is wrapped in the callback, 0 when it is bare JSON.
    int kind;
  };
  // Wrapping needs both the jsonp flag and a callback name, so the third row keeps the script type
  // but sends bare JSON. The utf8 flag adds the charset, and with both flags off there is no
  // Content-Type at all.
  const Case cases[] = {
      {true, true, L"cb", "text/javascript;charset=UTF-8", "cb(" + json + ")", 1},
      {true, false, L"cb", "text/javascript", "cb(" + json + ")", 1},
      {true, true, L"", "text/javascript;charset=UTF-8", json, 0},
      {false, true, L"cb", "text/html;charset=UTF-8", json, 0},
      {false, false, L"cb", "", json, 0},
  };
  for (const Case& c : cases) {
    CHttpResponse r;
    EXPECT_EQ(r.SendJsonPError("e", "m", 7, c.jsonp, c.utf8, L"S1", c.callback), 1);
    // An empty contentType means that the header must be absent, not sent with an empty value.
    std::string type = c.contentType.empty() ? "" : "Content-Type: " + c.contentType + "\r\n";
    EXPECT_EQ(r.GetText(), Reply("HTTP/1.1 200 OK", type + length(c.body), c.body))
        << c.jsonp << c.utf8;
    EXPECT_EQ(r.GetReplyKind(), c.kind);
    EXPECT_TRUE(r.IsReplySet());
  }
}

// These getters build a block from the header table without answering the request, so one object
// can give both a 200 and a 206 block and still count as having no reply set.
TEST(CHttpResponse, HeaderTextOnly) {
  CHttpResponse r;
  r.SetHeader("Content-Length", "10");
  EXPECT_EQ(r.GetOkHeaderText(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  EXPECT_EQ(r.GetPartialContentHeaderText(),
            "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n");
  EXPECT_FALSE(r.IsReplySet());
  EXPECT_EQ(r.GetBody(), "");
}

// SetFileReply marks the response and keeps the path; the status setter called afterwards yields a
// block with the type and size of the file and no body.
TEST(CHttpResponse, FileReply) {
  char name[] = "/tmp/httpp_fileXXXXXX";
  // mkstemp writes the final name over the six X characters, so this has to be a writable array.
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::string data(1234, 'x');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  // The template must end in its X characters, so the extension is added by renaming. Upper case
  // also shows that the type lookup ignores case.
  std::string jpg = std::string(name) + ".JPG";
  ASSERT_EQ(rename(name, jpg.c_str()), 0);

  CHttpResponse r;
  // Widening byte by byte is enough because the path is plain ASCII.
  std::wstring path(jpg.begin(), jpg.end());
  EXPECT_EQ(r.SetFileReply(path), 1);
  EXPECT_EQ(r.GetReplyKind(), CHttpResponseBase::kReplyFile);
  EXPECT_TRUE(r.IsReplySet());
  EXPECT_EQ(r.GetFilePath(), path);
  EXPECT_EQ(r.GetHeaderBlock(), "");  // not composed: the caller sends the file
  r.SetOk("");
  EXPECT_EQ(r.GetText(), "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1234\r\n\r\n");
  unlink(jpg.c_str());

  CHttpResponse missing;
  // A path that does not exist still ends in a 200 reply with length 0 and a type taken from the
  // name, so the reply text does not reveal a missing file.
  missing.SetFileReply(L"/nonexistent/dir/a.ts");
  missing.SetOk("");
  EXPECT_EQ(missing.GetText(),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 0\r\n\r\n");
}

TEST(CHttpResponse, SentFlag) {
  CHttpResponse r;
  EXPECT_FALSE(r.IsSent());
  r.SetSent(true);
  EXPECT_TRUE(r.IsSent());
  r.SetSent(false);
  EXPECT_FALSE(r.IsSent());
}

TEST(HttpMimeType, Table) {
  struct Case {
    const wchar_t* path;
    const char* type;
    const wchar_t* extension;
  };
  // The extension starts at the last dot after the last slash or backslash: "/data/a.b/x" has none
  // and "a.tar.gz" has ".gz". It is returned in lower case with its dot. An extension without a
  // type of its own gives application/misc, as does a path with none.
  const Case cases[] = {
      {L"D:\\a.b\\VIDEO.TS", "video/mp4", L".ts"},
      {L"D:\\x", "application/misc", L""},
      {L"/data/a.b/x", "application/misc", L""},
      {L"/data/gStorage/JPEG_FILE/a.Jpg", "image/jpeg", L".jpg"},
      {L"a.jpeg", "image/jpeg", L".jpeg"},
      {L"index.html", "text/html", L".html"},
      {L"a.htm", "text/htm", L".htm"},
      {L"a.js", "text/javascript", L".js"},
      {L"a.txt", "text/plain", L".txt"},
      {L"a.c", "text/plain", L".c"},
      {L"a.h", "text/plain", L".h"},
      {L"a.css", "text/css", L".css"},
      {L"a.gif", "image/gif", L".gif"},
      {L"a.png", "image/png", L".png"},
      {L"a.pdf", "application/pdf", L".pdf"},
      {L"a.ps", "application/postscript", L".ps"},
      {L"live.M3U8", "application/x-mpegurl", L".m3u8"},
      {L"a.flv", "video/x-flv", L".flv"},
      {L"a.mp4", "application/misc", L".mp4"},
      {L"a.tar.gz", "application/misc", L".gz"},
  };
  for (const Case& c : cases) {
    // Starts out filled to show that the output is overwritten even when the path has no extension
    // and the result is empty.
    std::wstring ext = L"stale";
    EXPECT_EQ(GetMimeType(c.path, ext), c.type);
    EXPECT_EQ(ext, c.extension);
  }
}

}  // namespace
