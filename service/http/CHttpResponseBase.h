// Builds the text of one HTTP reply: status line, headers, empty line, body. A setter fills
// status line and body and composes the header block in one step; GetText gives the bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

class CHttpResponseBase {
 public:
  enum ReplyKind { kReplyText = 0, kReplyJsonP = 1, kReplyFile = 2 };

  CHttpResponseBase() = default;

  int SetSwitchingProtocols(const std::string& body);
  int SetOk(const std::string& body);
  int SetPartialContent(const std::string& body);
  int SetBadRequest(const std::string& body);
  int SetForbidden(const std::string& body);
  int SetNotFound(const std::string& body);
  int SetRangeNotSatisfiable(const std::string& body);
  int SetServiceUnavailable(const std::string& body);

  // 200 OK with a styled JSON body {"data", "message", "status"}; no Content-Type.
  int SetJsonResult(bool success, const std::string& message, const Json::Value& data);
  int SetJsonError(const std::string& message, int status);
  int SetJsonFailed(const std::string& message);
  int SetJsonOk(const std::string& message);

  int SendJsonPError(const std::string& error, const std::string& message, int code, bool jsonp,
                     bool utf8, const std::wstring& session, const std::wstring& callback);
  int SetJsonP(const std::wstring& json, const std::wstring& callback);
  int SetJavaScript(const std::wstring& text);
  // Headers of a file reply only; sending the file is the caller's work.
  int SetFileReply(const std::wstring& path);

  // Headers set before a setter runs go into its header block; a name set again keeps its
  // place and takes the new value.
  void SetHeader(const std::string& name, const std::string& value);
  void BuildHeader(const std::string& body);

  std::string GetText() const { return m_headerBlock + m_body; }
  std::string GetOkHeaderText();
  std::string GetPartialContentHeaderText();

  const std::string& GetHeaderBlock() const { return m_headerBlock; }
  const std::string& GetBody() const { return m_body; }
  int GetReplyKind() const { return m_replyKind; }
  bool IsReplySet() const { return m_replySet != 0; }
  const std::wstring& GetFilePath() const { return m_filePath; }

 private:
  int Compose(const char* statusLine, const std::string& body, int kind);

  // Insertion order, so that a reply's bytes do not depend on a hash layout.
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_headerBlock;
  std::string m_body;
  int m_replyKind = kReplyText;
  int m_replySet = 0;
  std::wstring m_filePath;
};
