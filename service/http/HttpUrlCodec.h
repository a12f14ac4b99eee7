// Percent-decoding and -encoding of request URLs, and the hexadecimal digits they use.
#pragma once

#include <string>

// In a namespace of their own: the foundation's HexDigitValue reads a non-digit as 0, which
// a decoder cannot tell from "0".
namespace http {
// 0 to 15 for "0"-"9", "a"-"f", "A"-"F"; -1 for any other character.
int HexDigitValue(char c);
// "0"-"9", then upper-case "A"-"F"; the low four bits of the value are used.
char HexDigitChar(int value);
}  // namespace http

// Every "%" followed by two hexadecimal digits becomes the byte they name; "+" stays "+".
// A "%" without two digits after it, and "%00", stay as they are: a NUL would cut the text
// short wherever it is later handled as a C string.
std::string UrlDecode(const std::string& text);
// Digits, ASCII letters, "/" and "." stay; every other byte becomes "%XX".
std::string UrlEncode(const std::string& text);
