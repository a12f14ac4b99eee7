/*
 * Reads the download limits afresh at each call, so an edited file takes effect without a restart.
 */
#include "service/host/DownloadLimits.h"

#include <algorithm>

#include "platform/win/PrivateProfile.h"

namespace DownloadLimits {
namespace {

int ReadDownloadInt(const char* key, int def, const char* iniPath) {
  return static_cast<int>(GetPrivateProfileIntA("DOWNLOAD", key, def, iniPath));
}

}  // namespace

int ReadMode(const char* iniPath) {
  const int mode = ReadDownloadInt("Mode", 0, iniPath);
  return mode == 1 ? 1 : 0;
}

int ReadMaxFile(const char* iniPath) {
  const int value = ReadDownloadInt("MaxFile", 64, iniPath);
  // Out-of-range values fall back to the default rather than the nearest bound: 200 gives 64,
  // while 0 is kept.
  return value < 0 || value > 128 ? 64 : value;
}

int ReadMaxDevice(const char* iniPath) {
  if (ReadMode(iniPath) == 1) return ReadMaxFile(iniPath);
  return std::clamp(ReadDownloadInt("MaxDevice", 10, iniPath), 1, 128);
}

int ReadFilePerDevice(const char* iniPath, int deviceCount) {
  const int perDevice = std::clamp(ReadDownloadInt("FilePreDevice", 2, iniPath), 1, 6);
  if (ReadMode(iniPath) == 0 || deviceCount <= 0) return perDevice;
  const int maxFile = ReadMaxFile(iniPath);
  // Rounds up: with MaxFile 64 and 30 devices, (64 + 29) / 30 is 3, so a setting of 6 becomes 3.
  return std::min(perDevice, (maxFile + deviceCount - 1) / deviceCount);
}

int ReadMaxDay(const char* iniPath) {
  return std::clamp(ReadDownloadInt("MaxDay", 3, iniPath), 1, 7);
}

}  // namespace DownloadLimits
