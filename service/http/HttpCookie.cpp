/*
 * Splits a cookie text at ";" and each piece at its first "=", then looks up a single attribute by
 * building the whole map and searching it.
 */
#include "service/http/HttpCookie.h"

#include <vector>

#include "foundation/xStringUtils.h"

int ParseCookieAttributes(const std::string& text, std::map<std::string, std::string>& attrs) {
  std::vector<std::string> pieces;
  xSplitA(text, ";", pieces);
  for (const std::string& piece : pieces) {
    // Only the first "=" separates, so "k=a=b" gives "k" the value "a=b".
    size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    attrs[xTrimA(piece.substr(0, eq))] = xTrimA(piece.substr(eq + 1));
  }
  return static_cast<int>(attrs.size());
}

bool ParseCookieAttribute(const std::string& text, const std::string& name, std::string& value) {
  if (text.empty()) return false;
  std::map<std::string, std::string> attrs;
  if (ParseCookieAttributes(text, attrs) == 0) return false;
  auto it = attrs.find(name);
  if (it == attrs.end()) return false;
  // Written on success only, so a caller's default survives a miss.
  value = it->second;
  return true;
}
