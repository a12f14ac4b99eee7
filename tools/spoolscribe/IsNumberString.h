// The number test and conversion of the writer program's numeric arguments.
#pragma once

#include <cstdint>

// Not empty; leading blanks skipped; one optional sign; then only digits, at least one.
bool IsNumberString(const wchar_t* text);
// The signed decimal value, held to the 32-bit range.
int32_t NumberStringToInt(const wchar_t* text);
// The same held to the 64-bit range, for file lengths.
int64_t NumberStringToInt64(const wchar_t* text);
