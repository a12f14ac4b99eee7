// Conversions between wide text, the ANSI code page (UTF-8 here) and UTF-8, between text and
// numbers, and between bytes and hexadecimal text. Nothing throws, nothing logs.
#pragma once

#include <cstdint>
#include <string>

// Empty input or a failed conversion gives a single blank.
std::string xW2A(const std::wstring& text);
std::wstring xA2W(const std::string& text);
std::wstring xA2W(const char* text);  // null gives empty text

// Empty input or a failed conversion gives empty text.
std::string xWideToAnsi(const std::wstring& text);
std::wstring xAnsiToWide(const std::string& text);
std::wstring xUtf8ToWide(const std::string& text);
std::string xWideToUtf8(const std::wstring& text);
std::string xUtf8ToAnsi(const std::string& text);        // empty gives a blank
std::string xUtf8ToAnsiDirect(const std::string& text);  // empty gives empty
std::string xAnsiToUtf8(const std::string& text);        // empty gives a blank

std::wstring xIntToStr(int32_t value);
std::string xIntToStrA(int32_t value);
std::wstring xInt64ToStr(int64_t value);
std::string xInt64ToStrA(int64_t value);
std::wstring xDoubleToStr(double value);
std::string xDoubleToStrA(double value);

// The default for empty text, text without a leading number, or a value out of range.
// The 32-bit forms keep the low 32 bits of the 64-bit reading.
int32_t xStrToInt(const std::wstring& text, int32_t def);
int32_t xStrToIntA(const std::string& text, int32_t def);
int64_t xStrToInt64(const std::wstring& text, int64_t def);
int64_t xStrToInt64A(const std::string& text, int64_t def);
double xStrToDouble(const std::wstring& text, double def);
double xStrToDoubleA(const std::string& text, double def);
// Also reads a decimal comma without a leading digit (",5" gives 0.5); no digit gives 0.
double xStrToDoubleLoose(const std::wstring& text);

int32_t xHexToIntA(const std::string& text);
uint32_t xHexStrToUIntA(const std::string& text, uint32_t def);
// "#RRGGBB" to a COLORREF (red in the low byte); any other length gives 0.
uint32_t xColorFromTextA(const std::string& text);
uint32_t xColorFromText(const std::wstring& text);

int xBytesToHexBufA(const unsigned char* data, int length, char* out);
std::string xBytesToHexA(const unsigned char* data, int length);
std::wstring xBytesToHex(const unsigned char* data, unsigned length);
// Stores one byte per pair of characters, at most limit bytes when limit is positive.
int xHexToBytesA(const char* text, unsigned char* out, int limit);

void xGatherBytes(const int* index, int count, const char* source, char* target);
void xScatterBytes(const int* index, int count, const char* source, char* target);
char* xStrNCopyA(const char* source, int length, char* target);
