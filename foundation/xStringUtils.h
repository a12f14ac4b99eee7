// String utilities: formatting, search, replace, split, trim, case and key=value lists.
// Wide forms work on std::wstring, narrow forms (suffix A) on std::string.
#pragma once

#include <map>
#include <string>
#include <vector>

// printf-style formatting into a new string of exactly the formatted length; a null
// pattern or a formatting error gives empty text.
std::wstring xFormat(const wchar_t* pattern, ...);
std::string xFormatA(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

int xFind(const std::wstring& text, const std::wstring& part, int start = 0);
int xFindA(const std::string& text, const std::string& part);

// An empty search text leaves the text unchanged.
std::wstring xReplaceAll(std::wstring text, const std::wstring& search,
                         const std::wstring& replacement);
std::string xReplaceAllA(std::string text, const std::string& search,
                         const std::string& replacement);

unsigned xCountChar(const std::wstring& text, wchar_t ch);
unsigned xCountCharA(const std::string& text, char ch);

// Appends the pieces; a trailing separator yields a last empty piece. An empty separator
// appends the whole text as one piece.
void xSplit(const std::wstring& text, const std::wstring& separator,
            std::vector<std::wstring>& pieces);
void xSplitA(const std::string& text, const std::string& separator,
             std::vector<std::string>& pieces);

// Appends the pieces and returns their number; a trailing separator yields no last piece.
// A NUL separator appends the whole text as one piece.
unsigned xSplitByChar(const wchar_t* text, wchar_t separator, std::vector<std::wstring>& pieces);
unsigned xSplitByCharA(const char* text, char separator, std::vector<std::string>& pieces);

// Blanks are space, LF and CR only.
std::wstring xTrimLeft(const std::wstring& text);
std::wstring xTrimRight(const std::wstring& text);
std::wstring xTrim(const std::wstring& text);
std::string xTrimLeftA(const std::string& text);
std::string xTrimRightA(const std::string& text);
std::string xTrimA(const std::string& text);

// ASCII letters only.
std::wstring xToLower(std::wstring text);
std::wstring xToUpper(std::wstring text);
std::string xToLowerA(std::string text);
std::string xToUpperA(std::string text);

// 1, 0 or -1.
int xCompare(const std::wstring& a, const std::wstring& b);
int xCompareNoCase(const std::wstring& a, const std::wstring& b);

bool xSplitKeyValue(const std::wstring& line, std::wstring& key, std::wstring& value);
unsigned xParseKeyValueLines(const std::vector<std::wstring>& lines,
                             std::map<std::wstring, std::wstring>& map);
std::wstring xGetKeyValue(const std::vector<std::wstring>& lines, const std::wstring& key);
std::wstring xJoinKeyValues(const std::map<std::wstring, std::wstring>& map,
                            const std::wstring& separator);
std::string xJoinKeyValuesA(const std::map<std::string, std::string>& map,
                            const std::string& separator);
