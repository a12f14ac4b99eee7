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
  std::set<int32_t> GetSkipSearchTimeOut();
  DownSvrDownloadSettings GetDownloadSettings();
  xCriticalSection& GetLock() { return m_lock; }

  const std::string& GetSettingsDir() const { return m_strDir; }
  int32_t GetNginxStart() const { return m_nNginxStart; }

  // Read at construction only: free to read from any thread. The password is a secret:
  // never log it.
  std::string m_strDBIP;
  std::string m_strDBUser;
  std::string m_strDBPassword;
  std::string m_strDBName;
  int32_t m_nDBPort = 3321;
  int32_t m_nDBType = 1;
  int32_t m_nDBEncrypt = 0;
  std::string m_strServerIDNO = "D1";
  int32_t m_nWifiDownDevAssignmentMode = 0;
  int32_t m_nAutoDownNetworkSupport = 0;
  int32_t m_nNginxStart = 0;
  // Bounds of the client port, handed to portgate when the port opens.
  PortgateServLimits m_clientPortLimits{256ull * 1024 * 1024, 10000, 1000, 60000};

  // Re-read values that other threads read without the lock.
  std::atomic<int32_t> m_nDownFileTaskReservedDays{90};
  std::atomic<int32_t> m_nIsMuxcoreDebugEnable{0};
  std::atomic<int32_t> m_nMaxHttpSession{1024};
  std::atomic<int32_t> m_nMaxHttpReqDownFile{256};
  std::atomic<int32_t> m_nMaxHttpReqDownFilePerIPAddr{16};
  std::atomic<int32_t> m_nIsHttpReqDownloadFileAESEnable{1};
  std::atomic<int32_t> m_nHttpClientSessionIdleTimeoutSeconds{180};
  std::atomic<int32_t> m_nOutOfMemorySizeMB{1000};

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
  int32_t m_nMaxFailed = 5;                   // under m_lock
  DownSvrDownloadSettings m_download;         // under m_lock
  std::set<int32_t> m_setSkipSearchTimeOut;   // under m_lock
};
