/*
 * Turns the raw text of one HTTP request into method, decoded URL, path, query parameters and
 * headers, and answers lookups on them. Parse checks the size caps and the framing before it
 * stores any field, then gives the first line to ParseRequestLine, which decodes the URL, cuts off
 * the path and passes the rest to ParseQuery. The getters change nothing and return the caller's
 * default when a name is absent.
 */
#include "service/http/CHttpRequest.h"

#include <vector>

#include "foundation/xPath.h"
#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"
#include "foundation/xTextUtils.h"
#include "platform/portgate/PortgateHttpFrame.h"
#include "service/http/HttpUrlCodec.h"

int CHttpRequest::Parse(const std::string& text) {
  m_rawText = text;
  size_t lineEnd = text.find("\r\n");
  if (lineEnd == std::string::npos) lineEnd = text.size();
  if (lineEnd > kMaxRequestLine) return 0;
  // The header block ends at the first empty line; what follows is the body, not headers.
  size_t blockEnd = text.find("\r\n\r\n");
  // Adding 2 keeps the line break of the last header and drops the empty line. For "GET /
  // HTTP/1.1\r\nA: b\r\n\r\n" the search finds 20 and the block is the first 22 bytes.
  blockEnd = blockEnd == std::string::npos ? text.size() : blockEnd + 2;
  if (blockEnd > kMaxHeaderBlock) return 0;

  // The fields are read as the TCP library framed the request: one header set for both.
  const HttpHead head = ParseHttpHead(std::string_view(text).substr(0, blockEnd));
  if (head.status != 0) return 0;
  if (head.fields.size() > kMaxHeaderLines) return 0;

  ParseRequestLine(text.substr(0, lineEnd), IsIEBrowser(text));
  for (const HttpHeaderField& field : head.fields)
    m_headers[xToUpperA(std::string(field.name))] = xTrimA(std::string(field.value));
  return 1;
}

bool CHttpRequest::ParseRequestLine(const std::string& line, bool isIE) {
  std::vector<std::string> parts;
  xSplitA(line, " ", parts);
  if (parts.size() < 3) return false;

  m_methodText = xTrimA(parts[0]);
  // Decoding comes before any splitting: an encoded "?", "&" or "=" splits like a plain one.
  std::string decoded = UrlDecode(xTrimA(parts[1]));
  // The ANSI code page is UTF-8 on this platform, so both readings agree.
  m_url = isIE ? xAnsiToWide(decoded) : xUtf8ToWide(decoded);
  // Done before the path is cut off, so path and parameters both come from the stripped URL.
  xRemoveScriptTags(m_url);

  m_path = m_url;
  size_t q = m_url.find(L'?');
  // "/a?x=1" gives the path "/a" and the query "x=1". A URL that begins with "?" stays whole as
  // the path and yields no parameters.
  if (q != std::wstring::npos && q > 0) {
    m_path = m_url.substr(0, q);
    ParseQuery(m_url.substr(q + 1));
  }
  m_extension = xGetFileExt(xReplaceAll(m_path, L"\\", L"/"));
  m_version = xTrimA(parts[2]);

  if (m_methodText == "GET") {
    m_method = kMethodGet;
  } else if (m_methodText == "POST") {
    m_method = kMethodPost;
  } else if (m_methodText == "HEAD") {
    m_method = kMethodHead;
  } else {
    m_method = kMethodOther;
  }
  return true;
}

void CHttpRequest::ParseQuery(const std::wstring& query) {
  std::vector<std::wstring> pieces;
  xSplit(query, L"&", pieces);
  for (const std::wstring& piece : pieces) {
    size_t eq = piece.find(L'=');
    // Pieces without "=" or without a name are dropped. Only the first "=" splits, so "a=1=2"
    // stores "1=2" under "a", and "a=" stores an empty value.
    if (eq == std::wstring::npos || eq == 0) continue;
    m_params.emplace(piece.substr(0, eq), piece.substr(eq + 1));
  }
}

bool CHttpRequest::IsIEBrowser(const std::string& text) {
  if (text.find("msie") != std::string::npos) return true;
  std::string lower = xToLowerA(text);
  // Firefox also writes "rv:" in its User-Agent, so its name rules the match out.
  return lower.find("rv") != std::string::npos && lower.find("firefox") == std::string::npos;
}

std::string CHttpRequest::GetHeader(const std::string& name, const std::string& def) const {
  // Parse stores the names upper-cased, so the lookup must do the same; "connection" and
  // "Connection" find one entry.
  auto it = m_headers.find(xToUpperA(name));
  return it == m_headers.end() ? def : it->second;
}

std::wstring CHttpRequest::GetHeaderW(const std::wstring& name, const std::wstring& def) const {
  auto it = m_headers.find(xWideToAnsi(xToUpper(name)));
  return it == m_headers.end() ? def : xAnsiToWide(it->second);
}

std::string CHttpRequest::GetQueryParam(const std::string& name, const std::string& def) const {
  auto it = m_params.find(xAnsiToWide(name));
  return it == m_params.end() ? def : xWideToAnsi(it->second);
}

std::wstring CHttpRequest::GetQueryParamW(const std::wstring& name,
                                          const std::wstring& def) const {
  auto it = m_params.find(name);
  return it == m_params.end() ? def : it->second;
}

int32_t CHttpRequest::GetQueryParamInt(const std::wstring& name, int32_t def) const {
  auto it = m_params.find(name);
  return it == m_params.end() ? def : xStrToInt(it->second, def);
}

int64_t CHttpRequest::GetQueryParamInt64(const std::wstring& name, int64_t def) const {
  auto it = m_params.find(name);
  return it == m_params.end() ? def : xStrToInt64(it->second, def);
}

xDateTime CHttpRequest::GetQueryParamDate(const std::wstring& name, const xDateTime& def) const {
  auto it = m_params.find(name);
  return it == m_params.end() ? def : xDateTime(it->second, def);
}

bool CHttpRequest::HasNoKeepAliveHeader() const {
  // Tests for a header named Keep-Alive, in the upper case Parse stores; the value of Connection
  // plays no part.
  return m_headers.find("KEEP-ALIVE") == m_headers.end();
}
