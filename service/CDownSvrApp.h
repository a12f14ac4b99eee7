// The download server's application object: the service framework with the server's hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/framekit/framekit.h"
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

  // The login's server configuration word: bit 2 switches downloading on and off. Once the
  // shut-down has begun, a word starts nothing.
  void OnServerConfig(const uint32_t* config);

  int GetUpdateFileProgress() const { return m_nUpdateFileProgress; }
  int GetGWayAddrFromDB() const { return m_nGWayAddrFromDB; }
  int GetReadDevTypeFromDB() const { return m_nReadDevTypeFromDB; }

  // Limits of the device download flow, read from section DOWNLOAD of the main settings
  // file on every call.
  int GetMode();
  bool IsDeviceMode() { return GetMode() == 0; }
  int GetMaxFile();
  int GetMaxDevice();
  int GetFilePerDevice();
  int GetMaxDay();

  // Device-log marks of a day, in "<program folder>downconfig/<yyyy>/<yyyy>_<mm>_<dd>.ini".
  std::string GetDownDevLogFile(int year, int month, int day);
  bool NeedDownDevLog(const char* devIdno, int year, int month, int day);
  void SetDownDevLogDone(const char* devIdno, int year, int month, int day);

 private:
  void ReadConfigFlags();
  void UseOldSettingsFileWhenPresent();

  // The values the getters read last; nothing reads them back.
  std::atomic<int> m_nMode{0};
  std::atomic<int> m_nMaxFile{0};
  std::atomic<int> m_nMaxDevice{0};
  std::atomic<int> m_nFilePerDevice{0};
  std::atomic<int> m_nMaxDay{0};
  FRAMEKIT_HANDLE m_hFramekit = nullptr;
  std::atomic<int> m_nUpdateFileProgress{1};
  int m_nGWayAddrFromDB = 0;
  int m_nReadDevTypeFromDB = 1;
  bool m_bMainThreadStarted = false;
  // Taken by OnServerConfig for its whole run and by OnUninit to set the flag, so a word
  // that arrives during the shut-down either finished before it or starts nothing.
  std::mutex m_configLock;
  std::atomic<bool> m_bUninitBegun{false};
};

// The process-wide application object, constructed before main.
extern CDownSvrApp theApp;
