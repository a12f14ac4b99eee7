// Attributes of a cookie text such as "sid=AB12; expires=Thu, 01 Jan 1970 00:00:10 GMT".
#pragma once

#include <map>
#include <string>

// name=value pieces separated by ";", both sides trimmed; a later name replaces an earlier
// one, pieces without "=" are skipped. Returns the number of entries in the map.
int ParseCookieAttributes(const std::string& text, std::map<std::string, std::string>& attrs);
// True and the value when the attribute is present (exact, case-sensitive name).
bool ParseCookieAttribute(const std::string& text, const std::string& name, std::string& value);
