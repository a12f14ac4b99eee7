// Path text functions. They touch no file system (but for the temporary folder) and never
// normalise. Local paths use "/"; the functions that name their separator (xAddBackslash,
// xAddBackslashA) keep "\" for texts that are not local paths.
#pragma once

#include <string>

inline constexpr wchar_t kPathSep = L'/';
inline constexpr char kPathSepA = '/';

// Append the separator to a non-empty text that does not end with it; the caller's text
// changes and a copy of it is returned.
std::wstring xAddBackslash(std::wstring& text);
std::wstring xAddSlash(std::wstring& text);
std::string xAddSlashA(std::string& text);
std::string xAddBackslashA(std::string& text);

// Up to and including the last separator; the whole text when there is none.
std::wstring xGetFileDir(const std::wstring& path);
std::string xGetFileDirA(const std::string& path);
std::string xGetFileDirSlashA(const std::string& path);
std::wstring xGetFileDirSlash(const std::wstring& path);

// The folder above: a trailing separator is first replaced by a blank.
std::wstring xGetParentDir(const std::wstring& path);
std::wstring xGetParentDirSlash(const std::wstring& path);
std::string xGetParentDirA(const std::string& path);

// After the last separator; empty when the path ends with it.
std::wstring xGetFileName(const std::wstring& path);
std::wstring xGetFileNameSlash(const std::wstring& path);
std::string xGetFileNameSlashA(const std::string& path);
std::string xGetFileNameA(const std::string& path);

// From the last "." of the file name (after the last "/" or "\"), dot included; empty when
// the name has no dot. A name ending in a dot gives "." (wide) or empty text (narrow).
std::wstring xGetFileExt(const std::wstring& path);
std::string xGetFileExtA(const std::string& path);
// Cuts the file name's extension (when it has one) and appends ext (dot included).
std::wstring xChangeFileExt(const std::wstring& path, const std::wstring& ext);
std::string xChangeFileExtA(const std::string& path, const std::string& ext);

// True when the relative path, read piece by piece from the base, never climbs above it.
// "/" and "\" both separate; a rooted path ("/x", "\x", "C:x") is never inside.
bool xIsPathInside(const std::wstring& base, const std::wstring& path);
bool xIsPathInsideA(const std::string& base, const std::string& path);

// The temporary folder ($TMPDIR, else /tmp) with a trailing "/", then sub and "/" when sub
// is not empty; empty when it does not fit 260 characters. Nothing is created.
std::wstring xGetTempDir(const std::wstring& sub);
std::string xGetTempDirA(const std::string& sub);
