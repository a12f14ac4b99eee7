// The text tests behind the dialog validators of NoltFetchCfg; the controls they read are
// in DialogHelpers.h.
#pragma once

#include <string>

// Every character a decimal digit; an empty text passes (callers test emptiness first).
bool IsDigitText(const std::string& text);
// Not empty, digits only, and the value from low to high.
bool IsIntInRangeText(const std::string& text, long long low, long long high);
// The host name resolves to an IPv4 address that is not 0.
bool IsResolvableHost(const std::string& name);
bool IsEmailChar(unsigned char c);
bool IsEmailText(const std::string& text);
