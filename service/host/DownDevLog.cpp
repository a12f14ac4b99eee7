/*
 * Keeps and queries per-day marks that say which devices' logs are done. Need and SetDone check
 * the identity first, then build the same day file path, so a mark written by one is found by the
 * other.
 */
#include "service/host/DownDevLog.h"

#include <cstdio>

#include "foundation/CFileLogger.h"
#include "foundation/CreateDirTree.h"
#include "foundation/ProgramLocation.h"
#include "platform/win/PrivateProfile.h"

namespace DownDevLog {

std::string GetDayFile(int year, int month, int day) {
  char yearText[16];
  snprintf(yearText, sizeof yearText, "%04d", year);
  const std::string folder = std::string(GetExeDir()) + "downconfig/" + yearText + "/";
  // Runs for queries too, so Need also creates the year folder.
  CreateDirTree(folder.c_str());
  char name[48];
  snprintf(name, sizeof name, "%04d_%02d_%02d.ini", year, month, day);
  return folder + name;
}

bool IsValidKey(const std::string& idno) {
  // These characters would break the INI line or section syntax; a zero byte would cut the key at
  // c_str and mark another identity.
  return !idno.empty() && idno.find_first_of("=[]\r\n") == std::string::npos &&
         idno.find('\0') == std::string::npos;
}

bool Need(const char* mainIniPath, const std::string& idno, int year, int month, int day) {
  if (GetPrivateProfileIntA("CONFIG", "DownDevLog", 0, mainIniPath) == 0) return false;
  if (!IsValidKey(idno)) {
    GetFileLogger()->WriteLog(2, "CDownSvrApp::NeedDownDevLog: device IDNO refused as a key");
    return false;
  }
  const std::string file = GetDayFile(year, month, day);
  // A missing file or key reads as 0, which means the log is still needed.
  return GetPrivateProfileIntA("CONFIG", idno.c_str(), 0, file.c_str()) == 0;
}

bool SetDone(const std::string& idno, int year, int month, int day) {
  if (!IsValidKey(idno)) {
    GetFileLogger()->WriteLog(2, "CDownSvrApp::SetDownDevLogDone: device IDNO refused as a key");
    return false;
  }
  const std::string file = GetDayFile(year, month, day);
  return WritePrivateProfileStringA("CONFIG", idno.c_str(), "1", file.c_str()) != 0;
}

}  // namespace DownDevLog
