// The device download flow's limits, read from section DOWNLOAD of the main settings file on
// every call and brought into their ranges.
#pragma once

namespace DownloadLimits {

int ReadMode(const char* iniPath);       // Mode: 0 or 1, anything else 0
int ReadMaxFile(const char* iniPath);    // MaxFile: 0..128, anything else 64
int ReadMaxDevice(const char* iniPath);  // Mode 1: the file limit; Mode 0: MaxDevice in 1..128
// FilePreDevice in 1..6; in Mode 1 with `deviceCount` devices at most ceil(MaxFile / count).
int ReadFilePerDevice(const char* iniPath, int deviceCount);
int ReadMaxDay(const char* iniPath);     // MaxDay in 1..7

}  // namespace DownloadLimits
