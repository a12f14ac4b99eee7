// The server life of the process, from the entry point to the exit code: instance number and
// names, the single-instance check, the command line, then the service or console run.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"
#include "service/host/CNTService.h"

class CGPSService : public CNTService {
 public:
  explicit CGPSService(const char* serviceName) : CNTService(serviceName) {}

  int InitService(int argc, char** argv, int serverType, int dbEnabled, int clientNetEnabled,
                  uint16_t clientPort, int devNetEnabled, uint16_t devPort, int dogValue1,
                  int dogValue2, const char* key, int threadPoolEnabled);

  // Console mode: the command loop, where only "exit" does anything; service mode: the wait loop.
  void RunService() override;

  virtual int OnLoadInstance() { return 1; }
  virtual int OnAfterRun() { return 0; }
  virtual int StartClientNet(uint16_t) { return 0; }
  virtual int StartDeviceNet(uint16_t) { return 0; }
  virtual void OnServiceStarted() {}
  virtual void OnUninit() {}

  int GetInstanceIndex() const { return m_nInstance; }
  const char* GetMainSettingsPath() const { return m_szMainIniPath; }

 protected:
  // The settings files beside the program folder, shared by all instances.
  void BuildSettingsPaths();

  char m_szMainIniPath[MAX_PATH] = {};
  char m_szDatabaseIniPath[MAX_PATH] = {};
  char m_szCoreDatabaseIniPath[MAX_PATH] = {};
  char m_szGuid[MAX_PATH] = {};
  char m_szErrorMailIniPath[MAX_PATH] = {};
  int m_bDatabaseEnabled = 0;
  int m_bClientNetEnabled = 1;
  uint16_t m_usClientPort = 0;
  int m_bDevNetEnabled = 0;
  uint16_t m_usDevPort = 0;
  int m_nServerType = 0;
  uint32_t m_dwServerConfig = 0;
  int m_bThreadPoolEnabled = 0;
  int m_nInstance = 0;
};
