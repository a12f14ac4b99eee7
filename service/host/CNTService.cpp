/*
 * Runs the same work either as a systemd service or in a console, with one stop path for both. A
 * stop signal sets a request event; in service mode the main thread waits for it and carries out
 * the stop control while a second thread runs the service loop, and in console mode the main
 * thread does so after its loop has ended. An atomic flag lets the stop control run once. The
 * names and the instance index have to be set before the install, mutex and run calls that read
 * them.
 */
#include "service/host/CNTService.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CFileLogger.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ProgramLocation.h"
#include "foundation/SingleInstance.h"
#include "platform/svc/EventLog.h"
#include "platform/svc/ServiceNotify.h"
#include "platform/svc/SystemdUnit.h"
#include "platform/win/WaitHandle.h"

CNTService* CNTService::s_pThis = nullptr;

namespace {
// The two parts are joined as they are, so the directory text has to end with its separator.
std::string ExePath() {
  return std::string(GetExeDir()) + GetExeName();
}
}  // namespace

CNTService::CNTService(const char* serviceName) {
  // Each name is cut to 63 characters and terminated. The base name keeps the text without an
  // instance suffix for SetInstanceServiceName.
  snprintf(m_szServiceName, sizeof m_szServiceName, "%s", serviceName ? serviceName : "");
  snprintf(m_szBaseName, sizeof m_szBaseName, "%s", m_szServiceName);
  m_Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  m_Status.dwCurrentState = SERVICE_STOPPED;
  m_Status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  s_pThis = this;
}

CNTService::~CNTService() {
  // The signal callback captures this object, so it has to end before the members it touches are
  // destroyed.
  m_signals.Stop();
  // A later object may have taken over the pointer, which then has to stay.
  if (s_pThis == this) s_pThis = nullptr;
}

void CNTService::OnInterrogate() { ConsolePrint("CNTService::OnInterrogate()"); }
void CNTService::OnPause() { ConsolePrint("CNTService::OnPause()"); }
void CNTService::OnContinue() { ConsolePrint("CNTService::OnContinue()"); }

void CNTService::OnShutdown() {
  ConsolePrint("CNTService::OnShutdown()");
  m_hStopEvent.Set();
}

int CNTService::OnUserControl(DWORD code) {
  ConsolePrint("CNTService::OnUserControl(%8.8lXH)", static_cast<unsigned long>(code));
  return 0;
}

int CNTService::ParseInstanceIndex(int argc, char** argv) {
  return ParseInstanceIndexArgs(argc, argv);
}

// Key "abc" gives "abc" for instance 0 and "abc_2" for instance 2.
void CNTService::SetKeyName(const char* key, int n) {
  if (n == 0) snprintf(m_szKeyName, sizeof m_szKeyName, "%s", key ? key : "");
  else snprintf(m_szKeyName, sizeof m_szKeyName, "%s_%d", key ? key : "", n);
}

void CNTService::SetInstanceServiceName(int n) {
  m_nInstanceIndex = n;
  if (n == 0) return;
  // Built from the base name, so a second call replaces the suffix: 2 and then 3 gives "name_3",
  // not "name_2_3".
  const std::string name = std::string(m_szBaseName) + "_" + std::to_string(n);
  snprintf(m_szServiceName, sizeof m_szServiceName, "%s", name.c_str());
}

int CNTService::CheckAlreadyRunning() {
  if (!IsOwnExeRunning()) return 0;
  const std::string name = std::string(m_szServiceName) + "-" + m_szKeyName;
  // Held in a member so that the name stays taken while this object lives.
  m_hInstanceMutex = OpenSingleInstanceMutex(name.c_str());
  return m_hInstanceMutex ? 0 : 1;
}

int CNTService::ProcessCommandLine(int argc, char** argv) {
  if (argc <= 1) return 0;
  // The three commands count only as the first argument and in any letter case; "-i" in second
  // place is not acted on.
  const char* first = argv[1];
  if (strcasecmp(first, "-v") == 0) {
    printf("%s Version %d.%d\n", m_szServiceName, m_iMajorVersion, m_iMinorVersion);
    printf("The service is %s installed\n", IsServiceInstalled() ? "currently" : "not");
    return 1;
  }
  if (strcasecmp(first, "-i") == 0) {
    if (IsServiceInstalled()) printf("%s is already installed\n", m_szServiceName);
    else if (InstallService()) printf("%s installed\n", m_szServiceName);
    else printf("%s failed to install. Error %d\n", m_szServiceName, errno);
    return 1;
  }
  if (strcasecmp(first, "-u") == 0) {
    if (!IsServiceInstalled()) printf("%s is not installed\n", m_szServiceName);
    else if (RemoveService())
      printf("%s removed. (You must delete the file (%s) yourself.)\n", m_szServiceName, ExePath().c_str());
    else printf("Could not remove %s. Error %d\n", m_szServiceName, errno);
    return 1;
  }
  // The console switches may stand at any position. They change the mode and still return 0, so
  // the caller goes on to the service work.
  for (int i = 1; i < argc; ++i) {
    for (const char* sw : {"/debug", "-debug", "/noservice", "-noservice"}) {
      if (strcasecmp(argv[i], sw) == 0) m_nServiceMode = 0;
    }
  }
  return 0;
}

bool CNTService::ServiceExists(const char* name) const { return name && SystemdUnitExists(name); }

int CNTService::InstallService() {
  const std::string path = ExePath();
  if (!CreateServiceEntry(m_szServiceName, path.c_str(), "", 1)) return 0;
  ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, 100, m_szServiceName);
  return 1;
}

// The unit runs the instance it was installed from: an instance's unit carries its
// "/instanceindex=" argument, so that it does not start as instance 0.
int CNTService::CreateServiceEntry(const char* name, const char* path, const char* description,
                                   int automatic) {
  std::vector<std::string> args;
  if (m_nInstanceIndex > 0) args.push_back("/instanceindex=" + std::to_string(m_nInstanceIndex));
  const int error = InstallSystemdUnit(name ? name : "", path ? path : "", args,
                                       description ? description : "", automatic != 0);
  // The error travels in errno because the 1 or 0 result cannot carry it; ProcessCommandLine
  // prints it.
  errno = error;
  return error == 0 ? 1 : 0;
}

int CNTService::RemoveService() {
  if (DeleteServiceEntry(m_szServiceName)) {
    ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, 101, m_szServiceName);
    return 1;
  }
  // Saved because writing the event may change errno, which the "-u" message prints afterwards.
  const int error = errno;
  ReportServiceEvent(EVENTLOG_ERROR_TYPE, 102, m_szServiceName);
  errno = error;
  return 0;
}

int CNTService::DeleteServiceEntry(const char* name) {
  const int error = RemoveSystemdUnit(name ? name : "");
  errno = error;
  return error == 0 ? 1 : 0;
}

void CNTService::ReportServiceEvent(WORD type, DWORD id, const char* s1, const char* s2, const char* s3) {
  ReportEventLine(m_szServiceName, type, id, s1, s2, s3);
}

void CNTService::SetServiceState(DWORD state) {
  // Only service mode sets the status handle, so in a console the calls return here and neither
  // store nor report a state.
  if (!m_hasStatusHandle) return;
  // The lock covers the notification too, so two threads cannot store their states in one order
  // and report them in the other.
  std::lock_guard<std::mutex> lock(m_statusLock);
  m_Status.dwCurrentState = state;
  NotifyServiceState(state);
}

int CNTService::BeginRunning() {
  SetServiceState(SERVICE_START_PENDING);
  {
    // The lock has its own scope because SetServiceState takes the same non-recursive mutex;
    // holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(m_statusLock);
    m_Status.dwCheckPoint = 0;
    m_Status.dwWaitHint = 0;
  }
  ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, 105);
  SetServiceState(SERVICE_RUNNING);
  return 1;
}

void CNTService::StartAndRun() {
  PrepareService();
  RunService();
}

void CNTService::RunService() {
  while (m_bIsRunning) {
    // The stop event ends the wait at once; a cleared flag alone is noticed when the current wait
    // runs out, after 5000 ms at the latest.
    if (WaitStop(5000)) return;
    if (isatty(STDOUT_FILENO)) printf("Running...\n");  // a service has no console to print to
  }
}

void CNTService::HandleStop() {
  // The loop is released before OnStopRequest runs, so in service mode the service thread may
  // already be leaving its loop during that call.
  m_hStopEvent.Set();
  m_bIsRunning = 0;
  OnStopRequest();
}

void CNTService::ControlHandler(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
      SetServiceState(SERVICE_STOP_PENDING);
      HandleStop();
      ReportServiceEvent(EVENTLOG_INFORMATION_TYPE, 108);
      break;
    case SERVICE_CONTROL_PAUSE: OnPause(); break;
    case SERVICE_CONTROL_CONTINUE: OnContinue(); break;
    case SERVICE_CONTROL_INTERROGATE: OnInterrogate(); break;
    case SERVICE_CONTROL_SHUTDOWN: OnShutdown(); break;
    default:
      // Codes below 128 never reach OnUserControl: 100 is reported as event 106 directly, while
      // 130 is reported only if OnUserControl returns 0, as the base version does.
      if (code < 128 || OnUserControl(code) == 0) ReportServiceEvent(EVENTLOG_ERROR_TYPE, 106);
      break;
  }
}

// The exchange returns the old value in one atomic step, so of two callers at the same time just
// one sees false and wins.
bool CNTService::TakeStop() { return !m_stopTaken.exchange(true); }

void CNTService::HandleStopRequestOnce() {
  if (TakeStop()) ControlHandler(SERVICE_CONTROL_STOP);
  m_stopHandled.Set();
}

void CNTService::OnStopSignal(int) {
  // The request first: a console run that ends because the flag is clear must find it.
  m_stopRequest.Set();
  if (!m_nServiceMode) {
    // The console's main thread may be busy in PrepareService: let its waits end now.
    m_bIsRunning = 0;
    m_hStopEvent.Set();
  }
}

void CNTService::DispatchOrRunConsole() {
  // Signals are caught before either mode begins, so a stop that arrives during PrepareService is
  // kept in the request event.
  m_signals.Start([this](int sig) { OnStopSignal(sig); });
  if (m_nServiceMode) RunServiceMode();
  else RunConsoleMode();
  m_signals.Stop();
}

// The main thread takes the stop control while a second thread runs the service, as the
// control handler and the service main function of a service process do.
void CNTService::RunServiceMode() {
  if (!IsStartedByServiceManager()) return;  // not started by systemd: nothing to serve
  m_hasStatusHandle = true;
  WinEvent serviceEnded;
  // The thread uses a local event by reference, so this function must not return before the join
  // below.
  std::thread service([this, &serviceEnded] {
    ServiceEntry();
    serviceEnded.Set();
  });
  const WaitHandle handles[] = {m_stopRequest.GetWaitHandle(), serviceEnded.GetWaitHandle()};
  // Index 0 is the stop request. After handling it the loop waits again, now for the service
  // thread to end. When that thread has already ended, the second test leaves without stop work.
  while (WaitForHandles(handles, 2, INFINITE) == WAIT_OBJECT_0 && !serviceEnded.IsSet()) {
    HandleStopRequestOnce();
    // Without the reset the event would stay set and the loop would spin until the service thread
    // ends.
    m_stopRequest.Reset();
  }
  service.join();
}

void CNTService::ServiceEntry() {
  {
    std::lock_guard<std::mutex> lock(m_statusLock);
    m_Status.dwCurrentState = SERVICE_START_PENDING;
  }
  // Set before StartAndRun, since RunService leaves at once when it finds the flag clear.
  m_bIsRunning = 1;
  BeginRunning();
  {
    std::lock_guard<std::mutex> lock(m_statusLock);
    m_Status.dwWin32ExitCode = 0;
    m_Status.dwCheckPoint = 0;
    m_Status.dwWaitHint = 0;
  }
  StartAndRun();
  // Stopped is reported only after the stop work on the main thread has ended.
  if (m_stopTaken) m_stopHandled.Wait(INFINITE);
  SetServiceState(SERVICE_STOPPED);
}

void CNTService::RunConsoleMode() {
  m_bIsRunning = 1;
  BeginRunning();
  StartAndRun();
  // OnStopSignal only ended the waits, so the stop control itself runs here, on the thread that
  // ran the loop. A loop that ended without a signal skips it.
  if (m_stopRequest.IsSet()) HandleStopRequestOnce();
}
