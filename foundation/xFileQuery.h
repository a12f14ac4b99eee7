// File and folder queries and folder creation. A relative path (no leading "/") is read
// under the program folder, by the existence tests and by the folder creation alike.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/xDateTime.h"

// True for an existing entry that is not a folder. The name is taken literally: no
// wildcards.
bool xFileExists(const std::wstring& path);
bool xFileExistsA(const std::string& path);
bool xDirExists(const std::wstring& path);

// This one folder; false when it exists already or its parent is missing.
bool xCreateDir(const std::wstring& path);
// Every missing folder of the path; true when the whole path is a folder at the end, also
// when another thread or process made some of it meanwhile.
bool xCreateDirTree(const std::wstring& path);
// The same with folders that everybody may use (mode 0777, not narrowed by the umask).
bool xCreateSharedDirTree(const std::wstring& path);
// The common data folder ($ALLUSERSPROFILE, else /var/lib) joined with sub, created when
// missing (failures not reported), with a trailing "/".
std::wstring xGetCommonDataDir(const std::wstring& sub);

// Low 32 bits of the size; 0 when the file cannot be read.
uint32_t xGetFileSize(const std::wstring& path);
// -1 when the file cannot be read.
int64_t xGetFileSize64(const std::wstring& path);
// Creation (birth time where the file system keeps one, else the status change time),
// last-write and last-access times in UTC; each output may be null; dropMs zeroes the
// milliseconds. On failure no output is touched.
bool xGetFileTimes(const std::wstring& path, xDateTime* creation, xDateTime* lastWrite,
                   xDateTime* lastAccess, bool dropMs);
// Last-write time in local time, milliseconds included.
bool xGetFileWriteTime(const std::wstring& path, xDateTime* lastWrite);
