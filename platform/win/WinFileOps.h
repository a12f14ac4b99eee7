// CopyFile and MoveFile with their Windows rules on native paths.
#pragma once

#include "platform/win/WinTypes.h"

// Copies a regular file's bytes, permission bits and last-write time; with failIfExists an
// existing destination is left alone and the call fails. The copy goes to a temporary name
// first, so a failed copy never leaves a half-written destination behind.
BOOL CopyFileA(const char* source, const char* destination, BOOL failIfExists);
// Renames a file or folder; fails when the destination exists. A file on another file system
// is copied and then removed.
BOOL MoveFileA(const char* source, const char* destination);
