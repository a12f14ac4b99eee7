/*
 * Checks the form of a number by hand and leaves the value to wcstoll, which gives 0 for text
 * without digits, so callers test before they convert.
 */
#include "tools/spoolscribe/IsNumberString.h"

#include <climits>
#include <cwchar>
#include <cwctype>

bool IsNumberString(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return false;
  while (*text == L' ') ++text;
  if (*text == L'+' || *text == L'-') ++text;
  if (*text == L'\0') return false;
  for (; *text != L'\0'; ++text) {
    if (*text < L'0' || *text > L'9') return false;
  }
  return true;
}

int32_t NumberStringToInt(const wchar_t* text) {
  // wcstoll stops at the 64-bit limits, so even longer numbers end at the 32-bit limit below:
  // 99999999999 gives INT32_MAX.
  long long value = std::wcstoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int64_t NumberStringToInt64(const wchar_t* text) { return std::wcstoll(text, nullptr, 10); }
