// Required parameters of the task handlers, where a value that is there but unusable must
// still get a reply: the client would otherwise wait for one that never comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CHttpRequest;
class CHttpResponseBase;

// Absent or blank: the getter's "Can't find <name> in parameters". Not a 32-bit integer:
// "Invalid <name> in parameters". False in both cases.
bool GetRequiredIntParam(const CHttpRequest& request, CHttpResponseBase& response,
                         const std::string& name, int32_t& value);
// As the text getter, and "Invalid <name> in parameters" for a text above maxBytes (one
// that does not fit its field is refused, never cut).
bool GetBoundedStringParam(const CHttpRequest& request, CHttpResponseBase& response,
                           const std::string& name, size_t maxBytes, std::string& value);
// The reply "Invalid <name> in parameters".
void SetInvalidParam(CHttpResponseBase& response, const std::string& name);
