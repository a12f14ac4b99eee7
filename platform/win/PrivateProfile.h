// The Windows private-profile functions on INI files. Every call opens the file: reads hold a
// shared flock, writes an exclusive one across their read-modify-write, so several processes
// share a file without lost updates or torn reads. Narrow texts are UTF-8 (the code page).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win/WinTypes.h"

// Value of the key, quotes around it removed, or the default (trailing blanks cut) when the
// file, section or key is missing; cut to size - 1; returns the characters copied. A null
// section lists the section names, a null key the key names, as NUL-separated lists.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* out,
                               DWORD size, const char* file);
DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                               wchar_t* out, DWORD size, const wchar_t* file);
// The leading decimal digits of the value (sign allowed); the default when missing or empty.
UINT GetPrivateProfileIntA(const char* section, const char* key, int def, const char* file);
UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, int def,
                           const wchar_t* file);
// Sets the key, creating file and section as needed. A null value deletes the key, a null key
// the section. Refused (FALSE): null section, line breaks in any text, "=" in a key, "]" in a
// section name.
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* file);
BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* file);
// Sets several keys of one section in one read-modify-write of the file (the keys as
// WritePrivateProfileStringW sets them); FALSE, with nothing written, when any is refused.
BOOL WritePrivateProfileKeysW(const wchar_t* section,
                              const std::vector<std::pair<std::wstring, std::wstring>>& keys,
                              const wchar_t* file);
// Section names as a NUL-separated list ended by an empty name; returns its length without
// the last NUL, or size - 2 when cut.
DWORD GetPrivateProfileSectionNamesA(char* out, DWORD size, const char* file);
DWORD GetPrivateProfileSectionNamesW(wchar_t* out, DWORD size, const wchar_t* file);
// The section's "key=value" lines, comments skipped, as a list like the one above.
DWORD GetPrivateProfileSectionA(const char* section, char* out, DWORD size, const char* file);
DWORD GetPrivateProfileSectionW(const wchar_t* section, wchar_t* out, DWORD size,
                                const wchar_t* file);
// Replaces the section's lines by a NUL-separated list; a null list removes the section.
BOOL WritePrivateProfileSectionA(const char* section, const char* lines, const char* file);
BOOL WritePrivateProfileSectionW(const wchar_t* section, const wchar_t* lines,
                                 const wchar_t* file);
