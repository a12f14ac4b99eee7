// Drive letters of storage disks: a drive map file maps a letter to a local folder.
// The file is an INI file, section DRIVES, one key per letter ("D=/srv/disk1").
#pragma once

#include <string>
#include <vector>

// The map file; by default "drivemap.ini" in the parent of the program folder.
void SetDriveMapFile(const std::string& path);
std::string GetDriveMapFile();
// The folder of a letter, ending in "/"; empty when the letter is not mapped.
std::string GetDriveFolder(char letter);
// Mapped letters whose folder exists, upper case, in ascending order.
std::vector<char> EnumLocalDrives();
