// The download server's application object: the service framework with the server's hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/framekit/framekit.h"
#include "service/host/CGPSService.h"

// Key name of the single-instance mutex and the watchdog registration (before any
// instance suffix).
inline constexpr char kDownSvrKeyName[] = "NoltFetchd_6f1c2a9e-4b7d-4e38-a5c0-93d2e8b41f67";

class CDownSvrApp : public CGPSService {
 public:
  CDownSvrApp() : CGPSService("NoltFetchd") {}

  int OnLoadInstance() override;
  int OnAfterRun() override { return 0; }
  int StartClientNet(uint16_t port) override;
  int StartDeviceNet(uint16_t port) override;
  void OnServiceStarted() override;
  void OnUninit() override;

  // The login's server configuration word: bit 2 switches downloading on and off.
  void OnServerConfig(const uint32_t* config);

  int GetUpdateFileProgress() const { return m_nUpdateFileProgress; }

 private:
  void ReadConfigFlags();
  void UseOldSettingsFileWhenPresent();

  FRAMEKIT_HANDLE m_hFramekit = nullptr;
  std::atomic<int> m_nUpdateFileProgress{1};
  int m_nGWayAddrFromDB = 0;
  int m_nReadDevTypeFromDB = 1;
  bool m_bMainThreadStarted = false;
  std::atomic<bool> m_bUninitBegun{false};
};

// The process-wide application object, constructed before main.
extern CDownSvrApp theApp;
