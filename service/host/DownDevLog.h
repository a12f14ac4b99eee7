// The device-log marks: one INI file per day under the program folder's "downconfig/<year>/",
// with section CONFIG holding "1" under each device identity whose log of that day is done.
#pragma once

#include <string>

namespace DownDevLog {

// "<program folder>downconfig/<yyyy>/<yyyy>_<mm>_<dd>.ini"; the year folder is created.
std::string GetDayFile(int year, int month, int day);
// A device identity can stand as an INI key: not empty, and no "=", "[", "]", CR or LF.
bool IsValidKey(const std::string& idno);
// CONFIG DownDevLog of the main settings file is on and the day has no mark for the device.
// False for an identity that cannot be a key.
bool Need(const char* mainIniPath, const std::string& idno, int year, int month, int day);
// Marks the device's log of that day done; false (nothing written) for a bad identity.
bool SetDone(const std::string& idno, int year, int month, int day);

}  // namespace DownDevLog
