// Where downloaded files lie: the day folder "gStorage/<type>/<vehicle>(<IDNO>)/<date>/" on
// a storage disk, and the choice of the disk for a new file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A name from outside (vehicle name, IDNO, device file name) as one path component: "/"
// and NUL become "_". Empty when the name is "." or "..", which would leave the folder.
std::wstring MakeSafeNameComponent(const std::wstring& name);

// The day folder on the drive's mapped folder, ending with "/"; empty when the letter is
// not mapped. Type 1 goes to JPEG_FILE, 4 to LOG_FILE (dated today), others to
// RECORD_FILE. The year counts from 2000 (a full year is taken as it is). Nothing is
// checked or created.
std::wstring BuildStorageFolder(char drive, uint32_t fileType, int year, int month, int day,
                                const std::string& vehicleName, const std::string& idno);

// The candidate path of a file on one drive; empty when none can be built there.
using StorageCandidate = std::function<std::wstring(char drive)>;

// Drive and path for a new file: a drive that already holds the candidate file keeps it
// while the disk library accepts the drive; otherwise the disk library's valid disk.
// False when the disk library has no drive (or no path can be built on it). `caller`,
// `idno` and `file` only name the file in the log.
bool ChooseStorageDrive(const char* caller, const std::string& idno, const std::string& file,
                        const StorageCandidate& candidate, char* drive, std::wstring* path);
