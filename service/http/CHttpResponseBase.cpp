/*
 * Composes HTTP replies as text, with status line and headers in m_headerBlock and the body in
 * m_body. The text setters end in Compose, while SendJsonPError assembles its reply itself because
 * the body is wrapped and converted first. SetFileReply records only the path and its headers, and
 * the header text is then made by GetOkHeaderText or GetPartialContentHeaderText. Headers must be
 * set before the call that composes the block, and they stay in m_headers for later compositions.
 */
#include "service/http/CHttpResponseBase.h"

#include <json/writer.h>

#include "foundation/CFileLogger.h"
#include "foundation/xFileQuery.h"
#include "foundation/xTextConvert.h"
#include "service/http/HttpMimeType.h"

namespace {

// Each status line carries its own line break, so BuildHeader can append the first header straight
// after it.
const char kStatus101[] = "HTTP/1.1 101 Switching Protocols\r\n";
const char kStatus200[] = "HTTP/1.1 200 OK\r\n";
const char kStatus206[] = "HTTP/1.1 206 Partial Content\r\n";
const char kStatus400[] = "HTTP/1.1 400 Bad Request\r\n";
const char kStatus403[] = "HTTP/1.1 403 Forbidden\r\n";
const char kStatus404[] = "HTTP/1.1 404 Not Found\r\n";
const char kStatus416[] = "HTTP/1.1 416 Range Not Satisfiable\r\n";
const char kStatus503[] = "HTTP/1.1 503 Service Unavailable\r\n";
const char kJavaScriptUtf8[] = "text/javascript;charset=UTF-8";

// Three blanks of indentation, members in key order, a line break at the end.
std::string StyledJson(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // JsonCpp marks StyledWriter as deprecated, hence the silenced warning; a different writer may
  // change the layout of the bytes that clients receive.
  Json::StyledWriter writer;
#pragma GCC diagnostic pop
  return writer.write(value);
}

// A line break inside a header would end the header block early and let the rest pass as
// headers or body of the peer's choosing.
std::string HeaderSafe(std::string text) {
  // Each break character becomes one blank, so the value "a\r\nX: 1" goes out on a single line as
  // "a  X: 1".
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

int CHttpResponseBase::Compose(const char* statusLine, const std::string& body, int kind) {
  // Assigned, not appended: a later setter replaces an earlier reply completely, though the
  // headers set for that one still apply.
  m_headerBlock = statusLine;
  m_body = body;
  BuildHeader(m_body);
  m_replySet = 1;
  m_replyKind = kind;
  return 1;
}

void CHttpResponseBase::SetHeader(const std::string& name, const std::string& value) {
  // Names are compared exactly, so "content-length" would be added next to "Content-Length"
  // instead of replacing it.
  for (auto& entry : m_headers) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  m_headers.emplace_back(name, value);
}

void CHttpResponseBase::BuildHeader(const std::string& body) {
  // Counts bytes, so the body must already be in its final encoding. An empty body sets no length
  // and leaves an earlier one standing, which is how the length from SetFileReply survives
  // GetOkHeaderText.
  if (!body.empty()) SetHeader("Content-Length", std::to_string(body.size()));
  for (const auto& [name, value] : m_headers) {
    m_headerBlock += HeaderSafe(name);
    m_headerBlock += ": ";
    m_headerBlock += HeaderSafe(value);
    m_headerBlock += "\r\n";
  }
  m_headerBlock += "\r\n";
}

int CHttpResponseBase::SetSwitchingProtocols(const std::string& body) {
  return Compose(kStatus101, body, kReplyText);
}
int CHttpResponseBase::SetOk(const std::string& body) { return Compose(kStatus200, body, kReplyText); }
int CHttpResponseBase::SetPartialContent(const std::string& body) {
  return Compose(kStatus206, body, kReplyText);
}
int CHttpResponseBase::SetBadRequest(const std::string& body) {
  return Compose(kStatus400, body, kReplyText);
}
int CHttpResponseBase::SetForbidden(const std::string& body) {
  return Compose(kStatus403, body, kReplyText);
}
int CHttpResponseBase::SetNotFound(const std::string& body) {
  return Compose(kStatus404, body, kReplyText);
}

int CHttpResponseBase::SetRangeNotSatisfiable(const std::string& body) {
  return Compose(kStatus416, body, kReplyText);
}
int CHttpResponseBase::SetServiceUnavailable(const std::string& body) {
  return Compose(kStatus503, body, kReplyText);
}

int CHttpResponseBase::SetJsonResult(bool success, const std::string& message,
                                     const Json::Value& data) {
  Json::Value root(Json::objectValue);
  root["message"] = message;
  // Inside the body 0 means success and 1 failure. Both go out as 200 OK, so a client has to read
  // this member and not the HTTP status.
  root["status"] = success ? 0 : 1;
  root["data"] = data;
  return Compose(kStatus200, StyledJson(root), kReplyText);
}

int CHttpResponseBase::SetJsonError(const std::string& message, int status) {
  Json::Value root(Json::objectValue);
  root["message"] = message;
  root["status"] = status;
  return Compose(kStatus200, StyledJson(root), kReplyText);
}

int CHttpResponseBase::SetJsonFailed(const std::string& message) {
  return SetJsonError(message, 1);
}

int CHttpResponseBase::SetJsonOk(const std::string& message) { return SetJsonError(message, 0); }

// Only composes the reply; the caller still has to send it. With jsonp and the callback "cb" the
// body becomes "cb(" plus the JSON plus ")", and without a callback the JSON stays unwrapped.
int CHttpResponseBase::SendJsonPError(const std::string& error, const std::string& message,
                                      int code, bool jsonp, bool utf8,
                                      const std::wstring& session,
                                      const std::wstring& callback) {
  GetFileLogger()->WriteLog(2, "CHttpResponseBase::SendJsonPError: %s, %s", error.c_str(),
                            message.c_str());
  Json::Value root(Json::objectValue);
  root["errorcoder"] = code;
  root["jsession"] = xWideToUtf8(session);
  root["message"] = message;
  root["status"] = 1;
  m_headerBlock = kStatus200;
  m_body = StyledJson(root);
  if (jsonp) {
    if (!callback.empty()) {
      m_body = xWideToUtf8(callback) + "(" + m_body + ")";
      m_replyKind = kReplyJsonP;
    }
    if (utf8) m_body = xAnsiToUtf8(m_body);
    SetHeader("Content-Type", utf8 ? kJavaScriptUtf8 : "text/javascript");
  } else {
    m_replyKind = kReplyText;
    if (utf8) {
      m_body = xAnsiToUtf8(m_body);
      SetHeader("Content-Type", "text/html;charset=UTF-8");
    }
  }
  // Comes after the wrapping and the conversion, so that Content-Length matches the bytes that are
  // sent.
  BuildHeader(m_body);
  m_replySet = 1;
  return 1;
}

int CHttpResponseBase::SetJsonP(const std::wstring& json, const std::wstring& callback) {
  // Must precede Compose, which writes the header block from the headers known at that moment.
  SetHeader("Content-Type", kJavaScriptUtf8);
  return Compose(kStatus200, xWideToUtf8(callback + L"(" + json + L")"), kReplyJsonP);
}

int CHttpResponseBase::SetJavaScript(const std::wstring& text) {
  SetHeader("Content-Type", kJavaScriptUtf8);
  return Compose(kStatus200, xWideToUtf8(text), kReplyText);
}

int CHttpResponseBase::SetFileReply(const std::wstring& path) {
  m_filePath = path;
  // Marks the reply as set without composing a block, so the caller must ask for the header text
  // and send the file's bytes itself.
  m_replyKind = kReplyFile;
  m_replySet = 1;
  std::wstring extension;
  SetHeader("Content-Type", GetMimeType(path, extension));
  // The whole 64-bit size: a file above 4 GiB must not announce a wrapped length.
  int64_t size = xGetFileSize64(path);
  // A negative size is announced as 0, since a Content-Length cannot be negative.
  SetHeader("Content-Length", std::to_string(size < 0 ? 0 : size));
  return 1;
}

std::string CHttpResponseBase::GetOkHeaderText() {
  // Starts the block afresh, so a repeated call does not double the headers.
  m_headerBlock = kStatus200;
  BuildHeader("");
  return m_headerBlock;
}

std::string CHttpResponseBase::GetPartialContentHeaderText() {
  // The Content-Length must be that of the part by now: for bytes 100 to 199 of a file the caller
  // sets 100 over the whole size from SetFileReply.
  m_headerBlock = kStatus206;
  BuildHeader("");
  return m_headerBlock;
}
