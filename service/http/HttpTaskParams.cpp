/*
 * Wraps the request's getters so that a value which is present but unusable also sets a failure
 * reply.
 */
#include "service/http/HttpTaskParams.h"

#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponseBase.h"

void SetInvalidParam(CHttpResponseBase& response, const std::string& name) {
  response.SetJsonFailed("Invalid " + name + " in parameters");
}

bool GetRequiredIntParam(const CHttpRequest& request, CHttpResponseBase& response,
                         const std::string& name, int32_t& value) {
  std::string text;
  // The text is read first to tell a missing value from a malformed one: "abc" passes here, fails
  // the integer read and is answered as invalid.
  if (!request.GetStringParam(response, name, text)) return false;
  if (request.GetIntParam(response, name, value, 0)) return true;
  SetInvalidParam(response, name);
  return false;
}

bool GetBoundedStringParam(const CHttpRequest& request, CHttpResponseBase& response,
                           const std::string& name, size_t maxBytes, std::string& value) {
  if (!request.GetStringParam(response, name, value)) return false;
  // Counts bytes, not characters, and exactly maxBytes passes. On refusal the long text is still
  // in value, so callers must go by the result.
  if (value.size() <= maxBytes) return true;
  SetInvalidParam(response, name);
  return false;
}
