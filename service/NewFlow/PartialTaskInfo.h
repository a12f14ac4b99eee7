// The record of one time-range task: what the partial download manager keeps while a task
// waits and hands to its job for a run. The counters travel with it, so they survive retries.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/win/WinTypes.h"
#include "platform/netwire/RecFileInfo.h"

struct PartialTaskInfo {
  uint32_t nTaskID;
  uint8_t bCancelled;
  uint8_t bSucceeded;
  int32_t nRangeBegin;  // seconds after midnight of the recording's date
  int32_t nRangeEnd;    // same base; above 86,400 when the range passes midnight
  uint32_t nPlayOption;
  RecFileInfo recFile;  // year counted from 2000
  int32_t nPartialDownSize;
  int32_t nErrorCode;
  int32_t nErrorCount;
  int32_t nTimeoutCount;
  uint32_t nErrorTick;
  SYSTEMTIME tmLoad;
  SYSTEMTIME tmStop;
  char szDevIP[32];
  char szVehiName[32];
  char szLocalPath[260];  // UTF-8, "/" separators

  std::string DevIP() const { return Text(szDevIP, sizeof szDevIP); }
  std::string VehiName() const { return Text(szVehiName, sizeof szVehiName); }
  std::string LocalPath() const { return Text(szLocalPath, sizeof szLocalPath); }

  // False, the field left empty, when the text (and its NUL) does not fit: a cut text
  // would name another device or file.
  static bool SetText(char* field, size_t size, const std::string& text) {
    memset(field, 0, size);
    if (text.size() >= size || text.find('\0') != std::string::npos) return false;
    memcpy(field, text.data(), text.size());
    return true;
  }

 private:
  static std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }
};

// Error code of a run whose converter reached the end without leaving an MP4 file.
inline constexpr int32_t kPartialErrNoOutput = 104;
// Error code while a playback runs.
inline constexpr int32_t kPartialErrPlaying = 6;
