/*
 * Tests plain strings for the dialog validators without touching a control. The number and e-mail
 * tests go through the text by ASCII character, while the host test depends on what the name
 * resolves to at that moment.
 */
#include "config/DialogInputChecks.h"

#include <netinet/in.h>

#include "platform/netwire/NetSockUtils.h"

bool IsDigitText(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsIntInRangeText(const std::string& text, long long low, long long high) {
  if (text.empty() || !IsDigitText(text)) return false;
  long long value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    // For "70000" and a limit of 65535 the value reaches 7000, then 70000, and fails.
    if (value > high) return false;  // also keeps long digit runs from overflowing
  }
  return value >= low;
}

bool IsResolvableHost(const std::string& name) {
  in_addr addr{};
  return !name.empty() && ResolveHostIPv4(name.c_str(), &addr) == 0 && addr.s_addr != 0;
}

bool IsEmailChar(unsigned char c) {
  // 64 to 90 is the at sign and A to Z; IsEmailText counts the at signs afterwards.
  return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 64 && c <= 90) || c == '_' ||
         (c >= 'a' && c <= 'z');
}

bool IsEmailText(const std::string& text) {
  if (text.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  const bool alnum = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z') ||
                     (first >= 'A' && first <= 'Z');
  if (!alnum) return false;
  int ats = 0;
  int dotsAfterAt = 0;
  for (size_t i = 1; i < text.size(); ++i)
    if (!IsEmailChar(static_cast<unsigned char>(text[i]))) return false;
  // Dots before the at sign are not counted, so a host part with three labels counts two; one to
  // three pass.
  for (char c : text) {
    if (c == '@') ++ats;
    else if (c == '.' && ats > 0) ++dotsAfterAt;
  }
  if (ats != 1 || dotsAfterAt < 1 || dotsAfterAt > 3) return false;
  const char last = text.back();
  if (last == '@' || last == '.') return false;
  return text.find("@.") == std::string::npos && text.find(".@") == std::string::npos;
}
