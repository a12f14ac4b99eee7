// The parameter getters that the request handlers share.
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
    value = static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
    return true;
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
