// Small text jobs: the script-block filter for client text, the IPv4 check, instance ports,
// the system's error texts and whole text files.
#pragma once

#include <string>

// Removes every block from "<script>" to "</script>" (any case; a blank after "<" or before
// ">" tolerated) in place; a text without a whole block stays exactly as it was.
void xRemoveScriptTags(std::wstring& text);
void xRemoveScriptTagsA(std::string& text);

// Four dot-separated numbers of 0-255 (each read like strtol).
bool xIsIPv4(const std::wstring& text);

// index 0 changes nothing; index n > 0 adds n * 1000 to both ports. False, ports unchanged,
// for a negative index or when a shifted port would pass 65535.
bool xApplyInstancePortOffset(int index, unsigned short* port1, unsigned short* port2);
// index * 1000 + port (the port taken as 16-bit); -1 when that is no port.
int xMakeInstancePort(int index, int port);

std::string xNameWithNumberA(int number, std::string text);

// "text.(code)" for an errno value (0: the current errno); empty for an unknown code.
std::wstring xGetErrorText(unsigned code);

// The whole file as text up to its first NUL (the wide form from the ANSI code page);
// empty text for a missing, unreadable or empty file.
std::wstring xReadTextFile(const std::wstring& path);
std::string xReadTextFileA(const std::string& path);
// Replaces the file's content with the text (the file is created when missing).
bool xWriteTextFile(const std::wstring& path, const std::wstring& text);
bool xWriteTextFileA(const std::string& path, const std::string& text);
