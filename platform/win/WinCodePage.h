// Code-page conversions with the Windows calling rules. The ANSI code page is UTF-8 on this
// platform; every code page number converts as UTF-8, so that choice lives here only.
#pragma once

#include "platform/win/WinTypes.h"

#define CP_ACP 0
#define CP_UTF8 65001

// Windows rules: a length of -1 reads up to and including the terminating NUL; an output
// size of 0 asks for the needed size; the result is the number of units written (or needed),
// 0 on failure (bad arguments, output too small). Malformed input becomes U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, wchar_t* dst,
                        int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLen, char* dst,
                        int dstLen, const char* defaultChar, BOOL* usedDefault);
