// The server life of the process, from the entry point to the exit code: instance number and
// names, the single-instance check, the command line, then the service or console run.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/CStringSTL.h"
#include "platform/taskhive/taskhive.h"
#include "platform/tablewell/tablewell.h"
#include "platform/win/WinTypes.h"
#include "service/host/CNTService.h"

// What the process watchdog learns of the process's ports (24 bytes, little-endian).
#pragma pack(push, 1)
struct FeedDogRecord {
  uint16_t usClientPort;
  uint8_t reserved1[2];
  uint32_t dwClientNet1;  // 1 when the client network is enabled
  uint32_t dwClientNet2;
  uint16_t usDevPort;
  uint16_t reserved2;  // 0
  uint32_t dwDogValue1;  // InitService's watchdog values when the device network is enabled
  uint32_t dwDogValue2;
};
#pragma pack(pop)
static_assert(sizeof(FeedDogRecord) == 24, "FeedDogRecord layout");

// Database address, name, account and port of the framework pool.
struct DBConnectSettings {
  std::string strIP;
  std::string strName;
  std::string strUser;
  std::string strPassword;  // a secret: never logged
  int nPort = 0;
};

// The run information the login reports: 2 for result 0, 5 for 5, 6 for any other.
int MapLoginResultToRunInfo(int loginResult);

class CGPSService : public CNTService {
 public:
  explicit CGPSService(const char* serviceName) : CNTService(serviceName) {}

  int InitService(int argc, char** argv, int serverType, int dbEnabled, int clientNetEnabled,
                  uint16_t clientPort, int devNetEnabled, uint16_t devPort, int dogValue1,
                  int dogValue2, const char* key, int threadPoolEnabled);

  // Framework database pool, device network, client network, then OnServiceStarted.
  int PrepareService() override;
  // OnUninit, then the framework pool is stopped and closed.
  void OnStopRequest() override;
  // Console mode: the command loop, where only "exit" does anything; service mode: the wait loop.
  void RunService() override;

  virtual int OnLoadInstance() { return 1; }
  virtual int OnAfterRun() { return 0; }
  virtual int StartClientNet(uint16_t) { return 0; }
  virtual int StartDeviceNet(uint16_t) { return 0; }
  virtual void OnServiceStarted() {}
  virtual void OnUninit() {}

  // Retries every 2000 ms until the database answers or the service is told to stop.
  int InitDatabase();
  int InitDevNet();
  int OnInitNetCli();

  // Ports of section NETWORK (instance n > 0: INSTANCE_n), the stored ports as defaults.
  void ReadNetPorts(int n, uint16_t* devPort, uint16_t* clientPort) const;
  int ReadDBType() const;
  DBConnectSettings ReadDatabaseSettings() const;
  DBConnectSettings ReadCoreDatabaseSettings() const;

  // The error-mail settings ("email_error.ini"): CONFIG Send, Address and Title.
  int IsErrorMailOn() const;
  void ReadErrorMailSettings(CStringSTL& recipients, CStringSTL& title) const;

  int GetInstanceIndex() const { return m_nInstance; }
  const char* GetMainSettingsPath() const { return m_szMainIniPath; }

 protected:
  // The settings files beside the program folder, shared by all instances.
  void BuildSettingsPaths();
  // Key GUID of section CONFIG, made and written back when empty.
  void EnsureConfigGuid();
  void StartThreadPool();
  void StopThreadPool();
  DBConnectSettings ReadDBSettings(const char* iniPath, const char* defName,
                                   const char* defPassword, int defPort) const;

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
  TW_HPOOL m_hFrameworkPool = nullptr;
  TASKHIVE_HANDLE m_hThreadPool = nullptr;
};
