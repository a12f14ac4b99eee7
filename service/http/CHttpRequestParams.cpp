// The parameter getters that the request handlers share.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/xStringUtils.h"
#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponseBase.h"
#include "service/http/HttpParamParsers.h"

bool CHttpRequest::GetStringParam(CHttpResponseBase& response, const std::string& name,
                                  std::string& value) const {
  const std::string text = xTrimA(GetQueryParam(name, ""));
  if (!text.empty()) {
    value = text;
    return true;
  }
  char message[256];
  snprintf(message, sizeof(message), "Can't find %s in parameters", name.c_str());
  response.SetJsonFailed(message);
  return false;
}

bool CHttpRequest::GetIntParam(CHttpResponseBase& response, const std::string& name,
                               int32_t& value, int32_t def) const {
  std::string text;
  if (GetStringParam(response, name, text) && IsIntegerText(text)) {
    // A number beyond 32 bits is no integer of this kind: cut, it would name another one.
    // Up to 0xFFFFFFFF the 32 bits are kept, as the unsigned lengths of files need.
    errno = 0;
    const long long v = strtoll(text.c_str(), nullptr, 10);
    if (errno == 0 && v >= INT32_MIN && v <= static_cast<long long>(UINT32_MAX)) {
      value = static_cast<int32_t>(static_cast<uint32_t>(v));
      return true;
    }
  }
  value = def;
  return false;
}

bool CHttpRequest::GetDateParam(CHttpResponseBase& response, const std::string& name,
                                SYSTEMTIME& value) const {
  std::string text;
  if (!GetStringParam(response, name, text)) return false;
  return ParseDateTimeByLength(text, value);
}
