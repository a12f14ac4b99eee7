// The download server's application object: the service framework with the server's hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/framekit/framekit.h"
#include "service/core/CDownSvrSettings.h"
#include "service/host/CGPSService.h"

// Key name of the single-instance mutex and the watchdog registration (before any
// instance suffix).
inline constexpr char kDownSvrKeyName[] = "NoltFetchd_6f1c2a9e-4b7d-4e38-a5c0-93d2e8b41f67";

class CDownSvrApp : public CGPSService {
 public:
  CDownSvrApp();

  int OnLoadInstance() override;
  int OnAfterRun() override { return 0; }
  int StartClientNet(uint16_t port) override;
  int StartDeviceNet(uint16_t port) override;
  void OnServiceStarted() override;
  void OnUninit() override;

  // The login's server configuration word: bit 2 switches downloading on and off.
  void OnServerConfig(const uint32_t* config);

  int GetUpdateFileProgress() const { return m_nUpdateFileProgress; }
  int GetGWayAddrFromDB() const { return m_nGWayAddrFromDB; }
  int GetReadDevTypeFromDB() const { return m_nReadDevTypeFromDB; }

  // Section DOWNLOAD of the main settings file, read on every call and clamped.
  int GetMode();
  bool IsDeviceMode() { return GetMode() == 0; }
  int GetMaxFile();
  int GetMaxDevice();
  int GetMaxDay();
  // In Mode 1 the files per device are shared out among the devices the device download
  // manager holds.
  int GetFilePerDevice(int managerDevices);
  // The same with the devices the device download manager holds now.
  int GetFilePerDevice();

  // The per-day device-log file under the program folder's "downconfig" tree.
  std::string GetDownDevLogFile(int year, int month, int day);
  // False when CONFIG DownDevLog is 0, when the device is marked done for the day, or when
  // the IDNO cannot be a key of the day file.
  bool NeedDownDevLog(const std::string& devIdno, int year, int month, int day);
  void SetDownDevLogDone(const std::string& devIdno, int year, int month, int day);

 private:
  void ReadConfigFlags();
  int ReadDownloadInt(const DownSvrIntSetting& setting);
  void UseOldSettingsFileWhenPresent();

  FRAMEKIT_HANDLE m_hFramekit = nullptr;
  std::atomic<int> m_nUpdateFileProgress{1};
  int m_nGWayAddrFromDB = 0;
  int m_nReadDevTypeFromDB = 1;
  bool m_bMainThreadStarted = false;
  std::mutex m_configLock;  // a configuration word against the start of OnUninit
  std::atomic<bool> m_bUninitBegun{false};
};

// A device IDNO that may stand as an INI key: not empty, none of "=", "[", "]", CR, LF.
bool IsValidIniKey(const std::string& key);

// The process-wide application object, constructed before main.
extern CDownSvrApp theApp;
