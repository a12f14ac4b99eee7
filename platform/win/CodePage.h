// The "ANSI code page" of this platform is UTF-8: the one place where narrow and wide text meet.
#pragma once

#include <string>
#include <string_view>

// Invalid sequences become U+FFFD.
std::wstring CodePageToWide(std::string_view text);
// Code points that UTF-8 cannot carry (surrogates, above U+10FFFF) become U+FFFD.
std::string WideToCodePage(std::wstring_view text);
