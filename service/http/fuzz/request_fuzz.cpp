// The HTTP request parser on hostile text, then every getter the handlers use.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponse.h"

// Aborts when a rejected text leaves headers or a path behind, or when an accepted one holds too
// many headers or a header name that is empty or has blanks or line breaks in it. The getters'
// results are not looked at; they run so that a crash inside them shows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CHttpRequest req;
  if (!req.Parse(text)) {
    if (!req.GetHeaders().empty() || !req.GetPath().empty()) abort();
    return 0;
  }
  if (req.GetHeaders().size() > CHttpRequest::kMaxHeaderLines) abort();
  for (const auto& [name, value] : req.GetHeaders())
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos) abort();
  req.GetHeader("Range");
  req.GetHeaderW(L"Connection", L"");
  req.HasNoKeepAliveHeader();
  for (const auto& [name, value] : req.GetQueryParams()) {
    req.GetQueryParamInt(name, 0);
    req.GetQueryParamInt64(name, 0);
    req.GetQueryParamDate(name, xDateTime());
    // A fresh response for each parameter, so that nothing a getter writes for one is there for
    // the next.
    CHttpResponse response;
    std::string s;
    int32_t n = 0;
    SYSTEMTIME t{};
    const std::string narrow(name.begin(), name.end());
    req.GetStringParam(response, narrow, s);
    req.GetIntParam(response, narrow, n, 0);
    req.GetDateParam(response, narrow, t);
  }
  return 0;
}
