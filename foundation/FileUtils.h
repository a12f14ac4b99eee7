// File and folder-tree helpers of the narrow-text layer. Paths are native ("/"), of any length;
// sizes are 64-bit. Symbolic links are never followed out of a tree: a link is removed, copied
// or listed as the entry it is, never walked into.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "platform/win/WinTypes.h"

// One file of ListFilesByTime: last write as MS-DOS date and time (local, two-second steps).
struct FileRecord {
  std::string path;
  uint64_t size = 0;
  WORD dosDate = 0;
  WORD dosTime = 0;
};

bool FileExists(const std::string& path);
// Creates the file (or empties it) and leaves it empty; true when that worked.
bool CanCreateFile(const std::string& path);
// Creates or empties the file and sets its length; false for a negative size.
bool CreateFileOfSize(const std::string& path, int32_t size);
// Local time of the last write; false when the path is not there.
bool GetFileWriteTime(const std::string& path, SYSTEMTIME* out);
// Size in bytes of a readable regular file, else 0.
uint64_t GetFileSizeByName(const std::string& path);
// Deletes the folder's entries (names beginning with "." are kept) and then the folder, which
// stays while such entries remain; false when the folder cannot be read.
bool DeleteDirTree(const std::string& path);
// Copies the source tree into the destination (created as needed), replacing files; false when
// the source cannot be read.
bool CopyDirTree(const std::string& destination, const std::string& source);
// Regular files directly inside the folder, oldest first (equal stamps keep the listing order),
// and their total size.
void ListFilesByTime(const std::string& folder, std::list<FileRecord>& files, uint64_t& total);
// Deletes the oldest files of the folder until their total is below megabytes x 1 MiB.
void DeleteOldestFiles(const std::string& folder, uint32_t megabytes);
// Makes sure `path` (a folder ending in "/") can be written: creates it and probes it with a
// file "~tm_p~". When it cannot be written, or is empty, `path` becomes the folder `folder` on
// the storage disk of `drive` (its mapped folder, see platform/win/DriveMap.h), which is then
// created. False when neither works, the drive is not mapped, or `folder` climbs out ("..").
bool PrepareWritableDir(char drive, const std::string& folder, std::string& path);
// Executables carry no version resource here: always false, `out` untouched.
bool GetFileVersion(const std::string& path, std::string& out);
bool GetOwnFileVersion(std::string& out);
