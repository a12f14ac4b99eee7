/*
 * Brings the download service up, follows the server's configuration word while it runs, and takes
 * everything down again. Loading prepares the libraries and settings, OnServiceStarted opens the
 * connections, and downloading itself begins only when OnServerConfig sees its bit switch on.
 * m_configLock and m_bUninitBegun keep a late configuration word from restarting work during
 * shutdown. The remaining methods read limits from the ini file on each call, so an edited value
 * applies without a restart, and keep a per-day mark for each device's log.
 */
#include "service/host/CDownSvrApp.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "foundation/CFileLogger.h"
#include "foundation/CreateDirTree.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xStringUtils.h"
#include "platform/feedtap/feedtap.h"
#include "platform/filerelay/filerelay.h"
#include "platform/mediaquay/mediaquay.h"
#include "platform/pullkit/pullkit.h"
#include "platform/signon/signon.h"
#include "platform/taskhive/taskhive.h"
#include "platform/unitlink/unitlink.h"
#include "platform/volwarden/volwarden.h"
#include "platform/win/DriveMap.h"
#include "platform/win/PrivateProfile.h"
#include "platform/win/WinGuid.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/devicedownload/CMgrDownload.h"
#include "service/core/CDownSvrSettings.h"
#include "service/host/CMainThread.h"
#include "service/host/CNetLoginDown.h"
#include "service/host/CNetProcDown.h"
#include "service/core/CRedisConnPool.h"
#include "service/host/CSubsDevStatus.h"
#include "service/core/InstallFolderProcesses.h"
#include "service/host/ProcessObjects.h"
#include "service/core/StorageRoots.h"
#include "service/core/TraceLog.h"
#include "service/host/xNginxSvrRunner.h"
#include "service/http/CHttpService.h"

namespace {

constexpr uint32_t kDownloadBit = 4;

// The writer and converter programs a previous run may have left.
void KillLeftoverHelpers() {
  KillProcessByExeName("SpoolScribe");
  KillProcessByExeName("MuxSmith");
}

// The fixed format keeps a percent sign in the text from being read as a conversion.
void Log(int level, const char* text) { GetFileLogger()->WriteLog(level, "%s", text); }

}  // namespace

// The debug trace writes nothing in this program.
CDownSvrApp::CDownSvrApp() : CGPSService("NoltFetchd") { SetTraceFlags(0); }

// Must run before anything reads m_szMainIniPath. If the path does not contain the new name, the
// replacement changes nothing and the method leaves the settings alone; otherwise signon is moved
// to the old file too, so both read the same one.
void CDownSvrApp::UseOldSettingsFileWhenPresent() {
  const std::string old = xReplaceAllA(m_szMainIniPath, "NoltFetchd.ini", "OldFetchd.ini");
  if (old != m_szMainIniPath && access(old.c_str(), F_OK) == 0) {
    snprintf(m_szMainIniPath, sizeof m_szMainIniPath, "%s", old.c_str());
    SIGNON_SetSettingsFile(m_szMainIniPath);
  }
}

void CDownSvrApp::ReadConfigFlags() {
  m_nUpdateFileProgress =
      static_cast<int>(GetPrivateProfileIntA("CONFIG", "UPDATEFILEPROGRESS", 1, m_szMainIniPath));
  m_nGWayAddrFromDB =
      static_cast<int>(GetPrivateProfileIntA("CONFIG", "GWayAddrFromDB", 0, m_szMainIniPath));
  m_nReadDevTypeFromDB =
      static_cast<int>(GetPrivateProfileIntA("CONFIG", "ReadDevTypeFromDB", 1, m_szMainIniPath));
}

int CDownSvrApp::OnLoadInstance() {
  CoInitialize(nullptr);
  TASKHIVE_Initialize();
  FILERELAY_Initialize();
  FEEDTAP_Initialize(2);
  UseOldSettingsFileWhenPresent();
  // PULLKIT_Initialize below takes two of these flags, so they have to be read first.
  ReadConfigFlags();
  VOLWARDEN_Initialize(0, m_szMainIniPath, 0, 1);
  std::vector<std::string> roots;
  for (char letter : EnumLocalDrives()) roots.push_back(GetDriveFolder(letter) + "gStorage/");
  DownSvrUtils::SetStorageRoots(roots);
  UNITLINK_Initialize(0, -1, 0, 0);
  PULLKIT_Initialize(m_nGWayAddrFromDB, m_nReadDevTypeFromDB);
  MEDIAQUAY_Initialize(0);
  m_hFramekit = FRAMEKIT_Initialize(0);
  return 1;
}

int CDownSvrApp::StartClientNet(uint16_t port) {
  // Stopping first lets a repeated call change the handler and port while the network is not
  // working.
  NetProcIns()->StopWork();
  NetProcIns()->SetHttpHandler(
      [](PortgateRequest* req) { return g_HttpService.DoHttpRequest(req); });
  return NetProcIns()->StartWork(port, &g_DownSvrSettings.m_clientPortLimits) ? 1 : 0;
}

int CDownSvrApp::StartDeviceNet(uint16_t port) {
  UNITLINK_StopMediaService(0);
  // The library returns 0 for success, this method 1.
  return UNITLINK_StartMediaService(0, port, port) == 0 ? 1 : 0;
}

void CDownSvrApp::OnServiceStarted() {
  g_RedisConnPool.Start();
  // Set before the login starts, so that the first configuration word already finds its handler.
  NetLoginIns()->SetServerConfigHook([this](const uint32_t* config) { OnServerConfig(config); });
  NetLoginIns()->StartWork();
  // The managers must be in place before the first HTTP request can arrive.
  g_HttpService.SetTaskManagers(&g_DownloadManager, &g_PartialDownloadManager);
  g_HttpService.Start();
  CFileSearchManager::LoadWifiServers();
  if (g_DownSvrSettings.GetNginxStart()) {
    Log(2, "xNginxSvrRunner::StartRunner");
    xNginxSvrRunner::StartRunner(kDownSvrKeyName, "noltfetchd.exe");
  }
  KillLeftoverHelpers();
}

// Acts only when the download bit changes: 0 to 4 starts the work, 4 to 6 does nothing, 6 to 2
// stops it. The lock is held throughout, so two words cannot start and stop at the same time.
void CDownSvrApp::OnServerConfig(const uint32_t* config) {
  std::lock_guard<std::mutex> hold(m_configLock);
  if (!config || m_bUninitBegun) return;
  const bool was = (m_dwServerConfig & kDownloadBit) != 0;
  const bool now = (*config & kDownloadBit) != 0;
  if (now && !was) {
    GetFileLogger()->WriteLog(2, "CDownSvrApp::OnServerConfig 0x%X: downloading starts", *config);
    FILERELAY_StartWork();
    MGRDownloadIns()->StartWork();
    // The main thread starts once and keeps running when downloading stops; a later start finds it
    // alive, and only OnUninit ends it.
    if (!m_bMainThreadStarted) {
      m_bMainThreadStarted = true;
      Log(2, "CDownSvrApp::OnServerConfig CMainThread::Start");
      g_MainThread.Start();
    }
  } else if (!now && was) {
    GetFileLogger()->WriteLog(2, "CDownSvrApp::OnServerConfig 0x%X: downloading stops", *config);
    UNITLINK_StopMediaService(0);
    MGRDownloadIns()->StopWork();
    NetProcIns()->StopWork();
    FILERELAY_StopWork();
  }
  // Stored last, as the state the next word is compared with.
  m_dwServerConfig = *config;
}

void CDownSvrApp::OnUninit() {
  {
    // A configuration word being handled ends first; later ones start nothing.
    std::lock_guard<std::mutex> hold(m_configLock);
    // The lock is released right after this, so a configuration call waiting for it can return at
    // once instead of being held through the whole shutdown.
    m_bUninitBegun = true;
  }
  Log(1, "CDownSvrApp::OnUninit Begin");
  MGRDownloadIns()->StopWork();
  Log(1, "CDownSvrApp::OnUninit MGRDownloadIns()->StopWork()");
  UNITLINK_StopMediaService(0);
  Log(1, "CDownSvrApp::OnUninit UNITLINK_StopMediaService()");
  NetLoginIns()->StopWork();
  Log(1, "CDownSvrApp::OnUninit NetLoginIns()->StopWork()");
  NetProcIns()->StopWork();
  Log(1, "CDownSvrApp::OnUninit NetProcIns()->StopWork()");
  FILERELAY_StopWork();
  Log(1, "CDownSvrApp::OnUninit FILERELAY_StopWork End");
  g_HttpService.Stop();
  Log(1, "CDownSvrApp::OnUninit CHttpService::Stop()");
  g_MainThread.StopAndWait();
  Log(1, "CDownSvrApp::OnUninit CMainThread stopped");
  g_RedisConnPool.StopAndWait();
  Log(1, "CDownSvrApp::OnUninit CRedisConnPool stopped");
  GetWifiStationRegistry().Clear();
  Log(1, "CDownSvrApp::OnUninit CWifiStationRegistry::Clear()");
  if (g_DownSvrSettings.GetNginxStart()) {
    Log(2, "xNginxSvrRunner::FreeRunner");
    xNginxSvrRunner::FreeRunner();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The libraries are released only after the threads and services that use them have been stopped
  // above.
  MEDIAQUAY_UnInitialize();
  PULLKIT_UnInitialize();
  Log(1, "CDownSvrApp::ExitInstance Begin");
  UNITLINK_UnInitialize(0);
  Log(1, "CDownSvrApp::ExitInstance UNITLINK_UnInitialize");
  FEEDTAP_UnInitialize();
  Log(1, "CDownSvrApp::ExitInstance FEEDTAP_UnInitialize");
  FILERELAY_UnInitialize();
  Log(1, "CDownSvrApp::ExitInstance FILERELAY_UnInitialize");
  VOLWARDEN_UnInitialize();
  Log(1, "CDownSvrApp::ExitInstance VOLWARDEN_UnInitialize");
  // The shared instances go last, since the stop calls above still reach them through their
  // accessors.
  DELNetProc();
  Log(1, "CDownSvrApp::ExitInstance DELNetProc");
  DELNetLogin();
  Log(1, "CDownSvrApp::ExitInstance DELNetLogin");
  DELSUBSDevStatus();
  Log(1, "CDownSvrApp::ExitInstance DELSUBSDevStatus");
  DELMGRDownload();
  Log(1, "CDownSvrApp::ExitInstance End");
  FRAMEKIT_UnInitialize(m_hFramekit);
  m_hFramekit = nullptr;
  Log(1, "CDownSvrApp::ExitInstance FRAMEKIT_UnInitialize");
  KillLeftoverHelpers();
  Log(1, "CDownSvrApp::ExitInstance leftover SpoolScribe and MuxSmith ended");
}

int CDownSvrApp::ReadDownloadInt(const DownSvrIntSetting& setting) {
  return static_cast<int>(
      GetPrivateProfileIntA(setting.section, setting.key, setting.def, m_szMainIniPath));
}

int CDownSvrApp::GetMode() {
  const int mode = ReadDownloadInt(DownSvrDefaults::kMode);
  return mode == 0 || mode == 1 ? mode : 0;
}

// A value outside 0 to 128 falls back to the default and not to the nearest limit: 200 gives the
// default, not 128. Zero is accepted.
int CDownSvrApp::GetMaxFile() {
  const int n = ReadDownloadInt(DownSvrDefaults::kMaxFile);
  return n < 0 || n > 128 ? DownSvrDefaults::kMaxFile.def : n;
}

// In mode 1 the file limit is also the device limit. Otherwise the setting is held to 1 to 128, so
// 0 becomes 1 and 200 becomes 128.
int CDownSvrApp::GetMaxDevice() {
  if (GetMode() == 1) return GetMaxFile();
  return std::clamp(ReadDownloadInt(DownSvrDefaults::kMaxDevice), 1, 128);
}

int CDownSvrApp::GetMaxDay() {
  return std::clamp(ReadDownloadInt(DownSvrDefaults::kMaxDay), 1, 7);
}

int CDownSvrApp::GetFilePerDevice(int managerDevices) {
  const int perDevice = std::clamp(ReadDownloadInt(DownSvrDefaults::kFilePreDevice), 1, 6);
  if (GetMode() != 1 || managerDevices <= 0) return perDevice;
  // Divides the file limit among the devices, rounding up: 10 files for 4 devices give 13 / 4 = 3
  // each. A setting of 6 is then cut to 3, while a setting of 2 stays. The totals may exceed the
  // limit, here 12 against 10. The check above keeps a count of zero from reaching the division.
  const int share = (GetMaxFile() + managerDevices - 1) / managerDevices;
  return std::min(perDevice, share);
}

int CDownSvrApp::GetFilePerDevice() { return GetFilePerDevice(MGRDownloadIns()->GetDeviceCount()); }

// Creates the year's folder even when the caller only wants to read.
std::string CDownSvrApp::GetDownDevLogFile(int year, int month, int day) {
  const std::string folder = xFormatA("%sdownconfig/%04d/", GetExeDir(), year);
  CreateDirTree(folder.c_str());
  return xFormatA("%s%04d_%02d_%02d.ini", folder.c_str(), year, month, day);
}

// In an ini file "=" ends a key, brackets mark a section and a line break starts a new line, so
// such an IDNO would be stored under another name or damage the file. A NUL would cut the key
// short at c_str().
bool IsValidIniKey(const std::string& key) {
  return !key.empty() && key.find_first_of("=[]\r\n") == std::string::npos &&
         key.find('\0') == std::string::npos;
}

// True only while the option is on and the device has no mark for that day. The option is tested
// first, so no folder is created while it is off.
bool CDownSvrApp::NeedDownDevLog(const std::string& devIdno, int year, int month, int day) {
  if (GetPrivateProfileIntA("CONFIG", "DownDevLog", 0, m_szMainIniPath) == 0) return false;
  if (!IsValidIniKey(devIdno)) return false;
  const std::string file = GetDownDevLogFile(year, month, day);
  return GetPrivateProfileIntA("CONFIG", devIdno.c_str(), 0, file.c_str()) == 0;
}

void CDownSvrApp::SetDownDevLogDone(const std::string& devIdno, int year, int month, int day) {
  if (!IsValidIniKey(devIdno)) {
    GetFileLogger()->WriteLog(2, "CDownSvrApp::SetDownDevLogDone: IDNO refused as a key");
    return;
  }
  const std::string file = GetDownDevLogFile(year, month, day);
  // Any value other than 0 makes NeedDownDevLog answer false for this device and day.
  WritePrivateProfileStringA("CONFIG", devIdno.c_str(), "1", file.c_str());
}
