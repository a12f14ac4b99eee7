// The service's process-wide settings, read from "NoltFetchd.ini", "database.ini" and
// "AppConfig.ini" in the parent of the program folder. Section DOWNLOAD is read again by
// every LoadDownloadSettings call; everything else holds what construction read.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "foundation/xCriticalSection.h"
#include "platform/portgate/PortgateTypes.h"
#include "service/core/AESKeys.h"

// One stored setting: its section, its key and its default. The member's starting value,
// every read of the key and the fallback before the settings exist all take the default
// from the table below; a new setting gets its line there.
struct DownSvrIntSetting {
  const char* section;
  const char* key;
  int32_t def;
};
struct DownSvrTextSetting {
  const char* section;
  const char* key;
  const char* def;
};

namespace DownSvrDefaults {

// "NoltFetchd.ini"
inline constexpr DownSvrTextSetting kAESKey{"CONFIG", "AES_KEY", kDefaultAESKey};
inline constexpr DownSvrTextSetting kAESIV{"CONFIG", "AES_IV", kDefaultAESIV};
// Instance n > 0 reads section "INSTANCE_n" with the default "D<n+1>".
inline constexpr DownSvrTextSetting kServerIDNO{"NETWORK", "SERVER_IDNO", "D1"};
inline constexpr DownSvrIntSetting kNginxStart{"NGINX", "IS_START", 0};
// Bounds of the client port, handed to portgate when it opens; a value below 1 keeps the
// default.
inline constexpr DownSvrIntSetting kClientPortMaxBufferedMB{
    "CONFIG", "ClientPortMaxBufferedMB", 256};
inline constexpr DownSvrIntSetting kClientPortMaxConnections{"CONFIG", "ClientPortMaxConnections",
                                                             10000};
inline constexpr DownSvrIntSetting kClientPortMaxConnectionsPerAddr{
    "CONFIG", "ClientPortMaxConnectionsPerAddr", 1000};
inline constexpr DownSvrIntSetting kClientPortHeaderTimeoutSeconds{
    "CONFIG", "ClientPortHeaderTimeoutSeconds", 60};
inline constexpr DownSvrIntSetting kMode{"DOWNLOAD", "Mode", 0};
inline constexpr DownSvrIntSetting kMaxDevice{"DOWNLOAD", "MaxDevice", 10};
inline constexpr DownSvrIntSetting kMaxFile{"DOWNLOAD", "MaxFile", 64};
inline constexpr DownSvrIntSetting kFilePreDevice{"DOWNLOAD", "FilePreDevice", 2};
inline constexpr DownSvrIntSetting kMaxDay{"DOWNLOAD", "MaxDay", 3};
inline constexpr DownSvrIntSetting kMaxFailed{"DOWNLOAD", "MaxFailed", 5};
inline constexpr DownSvrIntSetting kMaxHttpSession{"DOWNLOAD", "MaxHttpSession", 1024};
inline constexpr DownSvrIntSetting kMaxHttpReqDownFile{"DOWNLOAD", "MaxHttpReqDownFile", 256};
inline constexpr DownSvrIntSetting kMaxHttpReqDownFilePerIPAddr{
    "DOWNLOAD", "MaxHttpReqDownFilePerIPAddr", 16};
inline constexpr DownSvrIntSetting kIsHttpReqDownloadFileAESEnable{
    "DOWNLOAD", "IsHttpReqDownloadFileAESEnable", 1};
inline constexpr DownSvrIntSetting kHttpClientSessionIdleTimeoutSeconds{
    "DOWNLOAD", "HttpClientSessionIdleTimeoutSeconds", 180};
inline constexpr DownSvrIntSetting kDownFileTaskReservedDays{
    "DOWNLOAD", "DownFileTaskReservedDays", 90};
inline constexpr DownSvrIntSetting kIsMuxcoreDebugEnable{"DOWNLOAD", "IsMuxcoreDebugEnable", 0};
inline constexpr DownSvrIntSetting kOutOfMemorySizeMB{"DOWNLOAD", "OutOfMemorySizeMB", 1000};
inline constexpr DownSvrTextSetting kSkipSearchTimeOut{"DOWNLOAD", "SkipSearchTimeOut", "1"};
// "AppConfig.ini"
inline constexpr DownSvrIntSetting kWifiDownDevAssignmentMode{
    "Settings", "WifiDownDevAssignmentMode", 0};
inline constexpr DownSvrIntSetting kAutoDownNetworkSupport{"Settings", "AutoDownNetworkSupport", 0};
// "database.ini"; the password default is the built-in one, so existing installations keep
// working.
inline constexpr DownSvrIntSetting kDBType{"DATABASE", "DBTYPE", 1};
inline constexpr DownSvrTextSetting kDBIP{"DATABASE", "DBIP", "127.0.0.1"};
inline constexpr DownSvrTextSetting kDBUser{"DATABASE", "DBUSR", "root"};
inline constexpr DownSvrTextSetting kDBPassword{"DATABASE", "DBPWD", "keepgridzq4"};
inline constexpr DownSvrTextSetting kDBName{"DATABASE", "DBNAME", "fleetdb"};
inline constexpr DownSvrIntSetting kDBPort{"DATABASE", "DBPORT", 3321};
inline constexpr DownSvrIntSetting kDBEncrypt{"DATABASE", "DBENCRYPT", 0};

}  // namespace DownSvrDefaults

// The five download values, as stored (not clamped).
struct DownSvrDownloadSettings {
  int32_t nMaxDay = 0;
  int32_t nMaxDevice = 0;
  int32_t nMaxFile = 0;
  int32_t nFilePreDevice = 0;
  int32_t nMode = 0;
};

class CDownSvrSettings {
 public:
  // The running program's files, instance from the command line ("/instanceindex=").
  CDownSvrSettings();
  // The files in settingsDir (ending in "/"), for the given instance.
  CDownSvrSettings(const std::string& settingsDir, int instanceIndex);
  CDownSvrSettings(const CDownSvrSettings&) = delete;
  CDownSvrSettings& operator=(const CDownSvrSettings&) = delete;
  ~CDownSvrSettings();

  // Re-reads section DOWNLOAD under the settings lock and copies the five values out.
  bool LoadDownloadSettings(DownSvrDownloadSettings& out);

  // Values that LoadDownloadSettings rewrites under the lock; these take it.
  int32_t GetMaxFailed();
  bool IsSkipSearchTimeOut(int32_t value);
  // The "&"-separated numbers of a SkipSearchTimeOut text.
  static std::set<int32_t> ParseSkipSearchTimeOut(const std::wstring& text);
  std::set<int32_t> GetSkipSearchTimeOut();
  DownSvrDownloadSettings GetDownloadSettings();
  xCriticalSection& GetLock() { return m_lock; }

  const std::string& GetSettingsDir() const { return m_strDir; }
  int32_t GetNginxStart() const { return m_nNginxStart; }

  // Read at construction only: free to read from any thread. The password is a secret:
  // never log it.
  std::string m_strDBIP = DownSvrDefaults::kDBIP.def;
  std::string m_strDBUser = DownSvrDefaults::kDBUser.def;
  std::string m_strDBPassword = DownSvrDefaults::kDBPassword.def;
  std::string m_strDBName = DownSvrDefaults::kDBName.def;
  int32_t m_nDBPort = DownSvrDefaults::kDBPort.def;
  int32_t m_nDBType = DownSvrDefaults::kDBType.def;
  int32_t m_nDBEncrypt = DownSvrDefaults::kDBEncrypt.def;
  std::string m_strServerIDNO = DownSvrDefaults::kServerIDNO.def;
  int32_t m_nWifiDownDevAssignmentMode = DownSvrDefaults::kWifiDownDevAssignmentMode.def;
  int32_t m_nAutoDownNetworkSupport = DownSvrDefaults::kAutoDownNetworkSupport.def;
  int32_t m_nNginxStart = DownSvrDefaults::kNginxStart.def;
  PortgateServLimits m_clientPortLimits{
      uint64_t(DownSvrDefaults::kClientPortMaxBufferedMB.def) << 20,
      uint32_t(DownSvrDefaults::kClientPortMaxConnections.def),
      uint32_t(DownSvrDefaults::kClientPortMaxConnectionsPerAddr.def),
      uint32_t(DownSvrDefaults::kClientPortHeaderTimeoutSeconds.def) * 1000};

  // Re-read values that other threads read without the lock.
  std::atomic<int32_t> m_nDownFileTaskReservedDays{
      DownSvrDefaults::kDownFileTaskReservedDays.def};
  std::atomic<int32_t> m_nIsMuxcoreDebugEnable{DownSvrDefaults::kIsMuxcoreDebugEnable.def};
  std::atomic<int32_t> m_nMaxHttpSession{DownSvrDefaults::kMaxHttpSession.def};
  std::atomic<int32_t> m_nMaxHttpReqDownFile{DownSvrDefaults::kMaxHttpReqDownFile.def};
  std::atomic<int32_t> m_nMaxHttpReqDownFilePerIPAddr{
      DownSvrDefaults::kMaxHttpReqDownFilePerIPAddr.def};
  std::atomic<int32_t> m_nIsHttpReqDownloadFileAESEnable{
      DownSvrDefaults::kIsHttpReqDownloadFileAESEnable.def};
  std::atomic<int32_t> m_nHttpClientSessionIdleTimeoutSeconds{
      DownSvrDefaults::kHttpClientSessionIdleTimeoutSeconds.def};
  std::atomic<int32_t> m_nOutOfMemorySizeMB{DownSvrDefaults::kOutOfMemorySizeMB.def};

 private:
  void Load();
  void LoadCodecSettings();
  void LoadNetworkSettings();
  void LoadAppConfig();
  void LoadDatabaseSettings();
  std::wstring IniPath(const char* fileName) const;

  std::string m_strDir;
  int m_nInstance;
  xCriticalSection m_lock;
  int32_t m_nMaxFailed = DownSvrDefaults::kMaxFailed.def;  // under m_lock
  DownSvrDownloadSettings m_download;         // under m_lock
  std::set<int32_t> m_setSkipSearchTimeOut;   // under m_lock
};
