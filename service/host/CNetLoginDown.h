// The login link: the sink of the login library. It hands every successful login's
// configuration word (and each change of it) to the application's hook, stops a device's
// download when the login server takes the device away, reports the device download
// manager's counters to the login server every 30 s, and fetches this server's information
// (its Wi-Fi address) every 10 s until that succeeds, then every 300 s.
//
// All callbacks come on the login library's one thread; start and stop come from the
// service's threads while that thread is not running.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/signon/CNetLoginBase.h"

class CNetLoginDown : public CNetLoginBase {
 public:
  // Reaches the application object's OnServerConfig.
  using ServerConfigHook = std::function<void(const uint32_t* config)>;

  // Periods in ms; tests shorten them.
  struct Periods {
    int64_t statusReportMs = 30000;
    int64_t infoRetryMs = 10000;     // while the information is needed
    int64_t infoRefreshMs = 300000;  // after a good reply
  };

  CNetLoginDown();
  ~CNetLoginDown() override;  // stops the login
  CNetLoginDown(const CNetLoginDown&) = delete;
  CNetLoginDown& operator=(const CNetLoginDown&) = delete;

  // 1 when the login was started, 0 when it already runs.
  int StartWork();
  // 1 when the running login was stopped, else 0.
  int StopWork();

  void SetServerConfigHook(ServerConfigHook hook);
  void SetPeriods(const Periods& periods) { m_periods = periods; }

  void OnLogin(int result, int attempt) override;
  void OnTimer() override;
  void OnSessionReset() override;
  void OnServerNotify(int code) override;
  void OnDeviceNotify(int kind, const char* devIdno) override;
  void OnConfigChanged(uint32_t config) override;

  void SendServerStatus();
  void RequestServerInfo();

  // The last good server-information reply: bytes 0-367 and 368-639.
  const uint8_t* GetServerRecord() const { return m_ServerRecord; }
  const uint8_t* GetSecondRecord() const { return m_SecondRecord; }
  bool IsInfoNeeded() const { return m_bInfoNeeded != 0; }

 private:
  void CallServerConfig(uint32_t config);

  Periods m_periods;
  std::mutex m_hookMutex;
  ServerConfigHook m_serverConfigHook;  // under m_hookMutex

  int32_t m_bRunning = 0;
  int64_t m_tLastStatus;
  int32_t m_bReportNow = 1;
  int64_t m_tLastLogin = 0;
  std::atomic<int32_t> m_bInfoNeeded{1};  // also read by status views
  int64_t m_tLastInfo;
  int64_t m_tLastInfoAttempt;
  uint8_t m_ServerRecord[368] = {};
  uint8_t m_SecondRecord[272] = {};
};

CNetLoginDown* NetLoginIns();
void DELNetLogin();
