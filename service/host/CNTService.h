// The service shell: names, install and removal as a systemd unit, the service run with its
// status reports and stop control, the event log, and the same work run in a console.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/svc/ServiceStatus.h"
#include "platform/svc/StopSignals.h"
#include "platform/win/SingleInstanceMutex.h"
#include "platform/win/WinEvent.h"
#include "platform/win/WinTypes.h"

class CNTService {
 public:
  explicit CNTService(const char* serviceName);
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;
  virtual ~CNTService();

  virtual int PrepareService() { return 1; }
  // The service wait loop: 5000-ms waits on the stop event while the running flag is set.
  virtual void RunService();
  virtual void OnStopRequest() {}
  virtual void OnInterrogate();
  virtual void OnPause();
  virtual void OnContinue();
  virtual void OnShutdown();
  virtual int OnUserControl(DWORD code);

  // "/instanceindex=" n of the arguments; 0 when absent, misplaced or negative.
  static int ParseInstanceIndex(int argc, char** argv);
  void SetKeyName(const char* key, int n);
  void SetInstanceServiceName(int n);
  // 1 when another instance of the same service and key name holds the mutex.
  int CheckAlreadyRunning();
  // "-v", "-i", "-u" (1: handled, no service work follows) and the console switches.
  int ProcessCommandLine(int argc, char** argv);

  bool ServiceExists(const char* name) const;
  bool IsServiceInstalled() const { return ServiceExists(m_szServiceName); }
  int InstallService();
  int CreateServiceEntry(const char* name, const char* path, const char* description, int automatic);
  int RemoveService();
  int DeleteServiceEntry(const char* name);
  void ReportServiceEvent(WORD type, DWORD id, const char* s1 = nullptr, const char* s2 = nullptr,
                          const char* s3 = nullptr);

  void SetServiceState(DWORD state);
  int BeginRunning();
  bool WaitStop(DWORD ms) { return m_hStopEvent.Wait(ms); }
  // Service mode: runs the service when systemd started the process, else returns at once.
  // Console mode: runs the same work on this thread.
  void DispatchOrRunConsole();
  void StartAndRun();
  void HandleStop();
  void ControlHandler(DWORD code);

  const char* GetServiceName() const { return m_szServiceName; }
  const char* GetKeyName() const { return m_szKeyName; }
  int IsServiceMode() const { return m_nServiceMode; }
  int IsRunning() const { return m_bIsRunning; }
  DWORD GetExitCode() const {
    std::lock_guard<std::mutex> lock(m_statusLock);
    return m_Status.dwWin32ExitCode;
  }

  static CNTService* Instance() { return s_pThis; }

 protected:
  // A stop signal has arrived; the thread that runs the service's loop handles it.
  bool IsStopRequested() const { return m_stopRequest.IsSet(); }
  WaitHandle StopRequestHandle() const { return m_stopRequest.GetWaitHandle(); }
  // The stop control on the main thread: once, however many signals come.
  void HandleStopRequestOnce();
  // True for the first caller only: the stop work runs once, by signal or by "exit".
  bool TakeStop();

  char m_szServiceName[64] = {};
  char m_szBaseName[64] = {};
  int m_iMajorVersion = 1;
  int m_iMinorVersion = 0;
  bool m_hasStatusHandle = false;
  mutable std::mutex m_statusLock;  // the main thread reports stop pending, the service thread the rest
  SERVICE_STATUS m_Status{};
  std::atomic<int> m_bIsRunning{0};
  std::unique_ptr<SingleInstanceMutex> m_hInstanceMutex;
  char m_szKeyName[MAX_PATH] = {};
  WinEvent m_hStopEvent;
  int m_nServiceMode = 1;
  int m_nInstanceIndex = 0;

 private:
  void ServiceEntry();
  void RunServiceMode();
  void RunConsoleMode();
  void OnStopSignal(int sig);

  WinEvent m_stopRequest;
  WinEvent m_stopHandled;
  std::atomic<bool> m_stopTaken{false};
  StopSignals m_signals;
  static CNTService* s_pThis;
};
