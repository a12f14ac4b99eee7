// One HTTP request as the TCP library framed it: request line, headers, decoded URL, path and
// query parameters. Parsed once, read, and dropped by the code that made it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/xDateTime.h"
#include "platform/win/WinTypes.h"

class CHttpResponseBase;

class CHttpRequest {
 public:
  // Caps on what one request may carry; a request above them is not parsed at all.
  static constexpr size_t kMaxRequestLine = 8192;
  static constexpr size_t kMaxHeaderBlock = 64 * 1024;
  static constexpr size_t kMaxHeaderLines = 100;

  enum Method { kMethodOther = -1, kMethodGet = 0, kMethodPost = 1, kMethodHead = 2 };

  CHttpRequest() = default;

  // 1 when the text was read (also when its request line was not usable: the path then
  // stays empty); 0, with nothing but the raw text kept, when it is above the caps or its
  // header block is one that the TCP library refuses to frame (ParseHttpHead).
  int Parse(const std::string& text);
  // True when the line has at least three blank-separated parts; false changes nothing.
  bool ParseRequestLine(const std::string& line, bool isIE);
  static bool IsIEBrowser(const std::string& text);

  std::string GetHeader(const std::string& name, const std::string& def) const;
  std::string GetHeader(const std::string& name) const { return GetHeader(name, ""); }
  std::wstring GetHeaderW(const std::wstring& name, const std::wstring& def) const;
  std::string GetQueryParam(const std::string& name, const std::string& def) const;
  std::wstring GetQueryParamW(const std::wstring& name, const std::wstring& def) const;
  std::wstring GetQueryParamW(const std::wstring& name) const { return GetQueryParamW(name, L""); }
  int32_t GetQueryParamInt(const std::wstring& name, int32_t def) const;
  int64_t GetQueryParamInt64(const std::wstring& name, int64_t def) const;
  xDateTime GetQueryParamDate(const std::wstring& name, const xDateTime& def) const;
  bool HasNoKeepAliveHeader() const;

  // Parameter getters of the handlers (CHttpRequestParams.cpp). A missing or blank value
  // fills the reply with the JSON failure "Can't find <name> in parameters"; a malformed
  // one sets no reply.
  bool GetStringParam(CHttpResponseBase& response, const std::string& name,
                      std::string& value) const;
  bool GetIntParam(CHttpResponseBase& response, const std::string& name, int32_t& value,
                   int32_t def) const;
  bool GetDateParam(CHttpResponseBase& response, const std::string& name,
                    SYSTEMTIME& value) const;

  int GetMethod() const { return m_method; }
  const std::string& GetMethodText() const { return m_methodText; }
  const std::wstring& GetUrl() const { return m_url; }
  const std::wstring& GetPath() const { return m_path; }
  const std::wstring& GetExtension() const { return m_extension; }
  const std::string& GetVersion() const { return m_version; }
  const std::string& GetRawText() const { return m_rawText; }
  const std::map<std::wstring, std::wstring>& GetQueryParams() const { return m_params; }
  const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }

 private:
  void ParseQuery(const std::wstring& query);

  int32_t m_method = kMethodGet;
  std::string m_methodText;
  std::wstring m_url;
  std::wstring m_path;
  std::wstring m_extension;
  std::string m_version;
  std::string m_rawText;
  std::map<std::wstring, std::wstring> m_params;  // the first occurrence of a name wins
  std::map<std::string, std::string> m_headers;   // upper-cased names; the last one wins
};
