/*
 * Carries the process from its entry point to its exit code. InitService fixes the instance's
 * names and settings paths, brings up the libraries, registers with the watchdog, hands over to
 * the service or console run, and then takes everything down again. During the run, PrepareService
 * opens the database pool and the two networks, and OnStopRequest undoes that work. Derived
 * classes join in through virtual hooks, and m_bIsRunning is the flag that the start steps and
 * loops check to see whether a stop has come in between.
 */
#include "service/host/CGPSService.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/CFileLogger.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ProgramLocation.h"
#include "foundation/GuidUtils.h"
#include "foundation/xTextUtils.h"
#include "platform/houndkit/houndkit.h"
#include "platform/portgate/portgate.h"
#include "platform/signon/signon.h"
#include "platform/win/PrivateProfile.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/DownSvrUtils.h"
#include "service/host/ConsoleWordReader.h"

namespace {

// A server of this type takes its framework pool settings from gmdb.ini instead of database.ini.
constexpr int kCoreServerType = 99;
constexpr DWORD kDatabaseRetryMs = 2000;
constexpr char kErrorMailRecipients[] = "alerts@zorvane.example;ops@zorvane.example";

// Lines of the in-house libraries go to the program log.
void LibraryLogSink(int level, const char* text) { GetFileLogger()->WriteRaw(level, text); }

}  // namespace

int MapLoginResultToRunInfo(int loginResult) {
  if (loginResult == 0) return 2;
  return loginResult == 5 ? 5 : 6;
}

int CGPSService::InitService(int argc, char** argv, int serverType, int dbEnabled,
                             int clientNetEnabled, uint16_t clientPort, int devNetEnabled,
                             uint16_t devPort, int dogValue1, int dogValue2, const char* key,
                             int threadPoolEnabled) {
  // Before any thread exists, so that only the stop watcher ever takes these signals.
  StopSignals::Block();
  srand(static_cast<unsigned>(time(nullptr)));
  // The instance number comes first because the key name and the service name are both built with
  // it. The check for a running copy follows them, so that different instances can run side by
  // side.
  m_nInstance = ParseInstanceIndex(argc, argv);
  SetKeyName(key, m_nInstance);
  SetInstanceServiceName(m_nInstance);
  if (CheckAlreadyRunning()) {
    ConsolePrint("CGPSService::InitService IsAlreadyRun");
    // Nothing has been initialised yet at this point, so there is nothing to take down.
    return 0;
  }
  // Has to precede everything that reads a settings file: EnsureConfigGuid, ReadDBType and
  // ReadNetPorts use the paths built here, which are empty until then.
  BuildSettingsPaths();
  EnsureConfigGuid();
  PORTGATE_SetLogFunc(LibraryLogSink);
  PORTGATE_Initialize();
  m_nServerType = serverType;
  GetFileLogger()->SetLogName(m_szServiceName);
  SIGNON_Initialize(serverType, m_szBaseName, m_nInstance);
  HOUNDKIT_SetLogFunc(LibraryLogSink);
  HOUNDKIT_Initialize();
  TABLEWELL_SetLogFunc(DownSvrUtils::TablewellLogSink);
  TABLEWELL_Initialize(ReadDBType());
  TABLEWELL_SetDBType(ReadDBType());
  m_bThreadPoolEnabled = threadPoolEnabled;
  if (m_bThreadPoolEnabled) StartThreadPool();
  m_bDatabaseEnabled = dbEnabled;
  m_bClientNetEnabled = clientNetEnabled;
  m_usClientPort = clientPort;
  m_bDevNetEnabled = devNetEnabled;
  m_usDevPort = devPort;
  // Must come before ReadNetPorts, which uses the two stored ports as defaults for keys missing
  // from the file.
  xApplyInstancePortOffset(m_nInstance, &m_usClientPort, &m_usDevPort);

  uint16_t dogDevPort = 0, dogClientPort = 0;
  ReadNetPorts(m_nInstance, &dogDevPort, &dogClientPort);
  // Value-initialised, so the reserved fields go to the watchdog as 0. The ports are those of the
  // settings file, not the arguments.
  FeedDogRecord record{};
  record.usClientPort = dogClientPort;
  record.dwClientNet1 = record.dwClientNet2 = m_bClientNetEnabled ? 1 : 0;
  record.usDevPort = dogDevPort;
  record.dwDogValue1 = m_bDevNetEnabled ? static_cast<uint32_t>(dogValue1) : 0;
  record.dwDogValue2 = m_bDevNetEnabled ? static_cast<uint32_t>(dogValue2) : 0;
  HOUNDKIT_OpenFeedDog(m_szKeyName, &record);

  // The watchdog is told 1 while starting, 2 once PrepareService has its steps done, 3 when a
  // network fails to start, 4 while the database does not answer, and 8 at the end of the run.
  HOUNDKIT_SetRunInfo(1);
  OnLoadInstance();
  // A non-zero result means the command line was itself the job, so the server does not run; the
  // teardown below still does.
  if (!ProcessCommandLine(argc, argv)) {
    GetFileLogger()->SetConsoleEcho(m_nServiceMode == 0);  // a service has no console
    GetFileLogger()->WriteLog(2, "CGPSService::InitService %s starts, %s mode", m_szServiceName,
                              m_nServiceMode ? "service" : "console");
    DispatchOrRunConsole();
    GetFileLogger()->WriteLog(2, "CGPSService::InitService %s ends", m_szServiceName);
  }
  // The order of the teardown matters. The libraries' log functions are cleared before
  // ReleaseFileLogger, because LibraryLogSink writes to that logger, and the final run information
  // is set while the watchdog registration is still open.
  PORTGATE_UnInitialize();
  PORTGATE_SetLogFunc(nullptr);
  OnAfterRun();
  HOUNDKIT_SetRunInfo(8);
  HOUNDKIT_CloseFeedDog();
  HOUNDKIT_UnInitialize();
  HOUNDKIT_SetLogFunc(nullptr);  // the program log goes next
  SIGNON_UnInitialize();
  TABLEWELL_UnInitialize();
  TABLEWELL_SetLogFunc(nullptr);
  StopThreadPool();
  ReleaseFileLogger();
  return static_cast<int>(GetExitCode());
}

// The parent directory is joined without a separator, so it must end with one. A path too long for
// its buffer is cut off by snprintf, not written past the end.
void CGPSService::BuildSettingsPaths() {
  const char* parent = GetParentDir();
  snprintf(m_szMainIniPath, sizeof m_szMainIniPath, "%s%s.ini", parent, m_szBaseName);
  snprintf(m_szDatabaseIniPath, sizeof m_szDatabaseIniPath, "%sdatabase.ini", parent);
  snprintf(m_szCoreDatabaseIniPath, sizeof m_szCoreDatabaseIniPath, "%sgmdb.ini", parent);
  snprintf(m_szErrorMailIniPath, sizeof m_szErrorMailIniPath, "%semail_error.ini", parent);
}

void CGPSService::RunService() {
  if (m_nServiceMode) {
    CNTService::RunService();
    return;
  }
  ConsolePrint("%s Start.....Please cin command:", m_szServiceName);
  ConsoleWordReader input(0);
  while (m_bIsRunning) {
    // Waits on the input and the stop handle together, so a stop does not have to wait for someone
    // to type a word.
    const std::optional<std::string> word = input.Next(StopRequestHandle());
    if (!word) break;  // a stop signal: handled once the loop has ended
    ConsolePrint("Cin Command:%s", word->c_str());
    if (*word == "exit") {
      // The stop work runs here only if TakeStop grants it to this thread; otherwise the loop
      // simply ends.
      if (TakeStop()) OnStopRequest();
      break;
    }
    // Typed words never reach a shell: anything but "exit" is only noted.
    GetFileLogger()->WriteLog(2, "CGPSService::RunService, command ignored: %s", word->c_str());
  }
}

// An existing GUID is kept. A new one is written back so that later starts read the same value; if
// none can be made, the file stays as it is and the next start tries again.
void CGPSService::EnsureConfigGuid() {
  GetPrivateProfileStringA("CONFIG", "GUID", "", m_szGuid, sizeof m_szGuid, m_szMainIniPath);
  if (m_szGuid[0] != 0) return;
  if (MakeGuidString(m_szGuid))
    WritePrivateProfileStringA("CONFIG", "GUID", m_szGuid, m_szMainIniPath);
}

void CGPSService::StartThreadPool() {
  TASKHIVE_Initialize();
  m_hThreadPool = TASKHIVE_StartThrdPool(0);
  TASKHIVE_SetDefaultThrdPool(m_hThreadPool);
}

// The default pool is cleared before the pool is stopped, so that no new work is directed to a
// pool that is going away.
void CGPSService::StopThreadPool() {
  TASKHIVE_SetDefaultThrdPool(nullptr);
  if (m_hThreadPool) TASKHIVE_StopThrdPool(m_hThreadPool);
  m_hThreadPool = nullptr;
  TASKHIVE_UnInitialize();
}

// Reads the file on each call. InitDevNet and OnInitNetCli thus use the ports that stand there
// when they run, which can differ from those given to the watchdog if the file was edited in
// between.
void CGPSService::ReadNetPorts(int n, uint16_t* devPort, uint16_t* clientPort) const {
  char section[64] = "NETWORK";
  if (n != 0) snprintf(section, sizeof section, "%s_%d", "INSTANCE", n);
  *devPort = static_cast<uint16_t>(
      GetPrivateProfileIntA(section, "PORT_DEV", m_usDevPort, m_szMainIniPath));
  *clientPort = static_cast<uint16_t>(
      GetPrivateProfileIntA(section, "PORT_CLIENT", m_usClientPort, m_szMainIniPath));
}

int CGPSService::ReadDBType() const {
  using DownSvrDefaults::kDBType;
  return static_cast<int>(
      GetPrivateProfileIntA(kDBType.section, kDBType.key, kDBType.def, m_szDatabaseIniPath));
}

// One buffer serves all the texts, so each is copied into the result before the next read
// overwrites it. Longer values are cut to MAX_PATH - 1 characters, and the password is returned as
// it stands in the file.
DBConnectSettings CGPSService::ReadDBSettings(const char* iniPath, const char* defName,
                                              const char* defPassword, int defPort) const {
  char text[MAX_PATH];
  DBConnectSettings s;
  using namespace DownSvrDefaults;
  GetPrivateProfileStringA(kDBIP.section, kDBIP.key, kDBIP.def, text, sizeof text, iniPath);
  s.strIP = text;
  GetPrivateProfileStringA("DATABASE", "DBName", defName, text, sizeof text, iniPath);
  s.strName = text;
  GetPrivateProfileStringA(kDBUser.section, kDBUser.key, kDBUser.def, text, sizeof text, iniPath);
  s.strUser = text;
  GetPrivateProfileStringA("DATABASE", "DBPWD", defPassword, text, sizeof text, iniPath);
  s.strPassword = text;
  s.nPort = static_cast<int>(GetPrivateProfileIntA("DATABASE", "DBPORT", defPort, iniPath));
  return s;
}

DBConnectSettings CGPSService::ReadDatabaseSettings() const {
  return ReadDBSettings(m_szDatabaseIniPath, "fleetdb", "", 3306);
}

DBConnectSettings CGPSService::ReadCoreDatabaseSettings() const {
  return ReadDBSettings(m_szCoreDatabaseIniPath, "fleetcoredb", "keepgridzq4", 3311);
}

// Returns 0 as soon as a step fails or a stop is seen after it. A disabled database or network
// returns 1 and so counts as passed.
int CGPSService::PrepareService() {
  // Each step only while running, so that nothing starts after the stop work has run.
  if (!InitDatabase() || !m_bIsRunning) return 0;
  if (!InitDevNet() || !m_bIsRunning) return 0;
  if (!OnInitNetCli() || !m_bIsRunning) return 0;
  // Reported before the hook runs, so that run information set from inside OnServiceStarted is not
  // overwritten with 2.
  HOUNDKIT_SetRunInfo(2);
  OnServiceStarted();
  GetFileLogger()->WriteLog(2, "CGPSService::PrepareService Success");
  return 1;
}

int CGPSService::InitDatabase() {
  if (!m_bDatabaseEnabled) return 1;
  while (m_bIsRunning) {
    // Read again on every attempt, so a corrected address or password takes effect without a
    // restart.
    const DBConnectSettings s =
        m_nServerType == kCoreServerType ? ReadCoreDatabaseSettings() : ReadDatabaseSettings();
    TW_HPOOL pool = TABLEWELL_OpenDBPool(s.strIP.c_str(), s.strName.c_str(), s.strUser.c_str(),
                                         s.strPassword.c_str(), s.nPort, 0);
    // StartWork reports success as 0. The pool is stored in m_hFrameworkPool only after that, so
    // OnStopRequest finds either a working pool or null.
    if (pool && TABLEWELL_StartWork(pool, 4, 128, 4) == 0) {
      TABLEWELL_SetDefaultDBPool(pool);
      m_hFrameworkPool = pool;
      GetFileLogger()->WriteLog(2, "CGPSService::InitDatabase Success(%s,%d)", s.strIP.c_str(),
                                s.nPort);
      return 1;
    }
    ConsolePrint(" CGPSService::InitDatabase Failed(%s,%d)", s.strIP.c_str(), s.nPort);
    // A pool that opened but did not start is closed here; otherwise each retry would leave one
    // behind.
    if (pool) TABLEWELL_CloseDBPool(pool);
    HOUNDKIT_SetRunInfo(4);
    WaitStop(kDatabaseRetryMs);
  }
  return 0;
}

// A result of 0 from the hook means failure, and the base StartDeviceNet returns 0. A class that
// enables the device network must therefore override it.
int CGPSService::InitDevNet() {
  if (!m_bDevNetEnabled) return 1;
  uint16_t devPort = 0, clientPort = 0;
  ReadNetPorts(m_nInstance, &devPort, &clientPort);
  const int ret = StartDeviceNet(devPort);
  if (ret != 0) {
    GetFileLogger()->WriteLog(2, "CGPSService::InitDevNet Success. usDevPort:%d", devPort);
    return ret;
  }
  ConsolePrint("CGPSService::InitDevNet Failed. usDevPort:%d", devPort);
  GetFileLogger()->WriteLog(2, "CGPSService::InitDevNet Failed. usDevPort:%d", devPort);
  HOUNDKIT_SetRunInfo(3);
  return 0;
}

// Follows the same rule as InitDevNet: any non-zero result of StartClientNet is passed on as
// success, and 0 ends the start.
int CGPSService::OnInitNetCli() {
  if (!m_bClientNetEnabled) return 1;
  uint16_t devPort = 0, clientPort = 0;
  ReadNetPorts(m_nInstance, &devPort, &clientPort);
  const int ret = StartClientNet(clientPort);
  if (ret != 0) {
    GetFileLogger()->WriteLog(2, "CGPSService::OnInitNetCli Success. usClientPort:%d", clientPort);
    return ret;
  }
  GetFileLogger()->WriteLog(2, "CGPSService::OnInitNetCli Failed. usClientPort:%d", clientPort);
  HOUNDKIT_SetRunInfo(3);
  return 0;
}

// OnUninit comes first, while the pool is still open for whatever the derived class has to finish.
// The handle is nulled so that a second call does not close the pool again.
void CGPSService::OnStopRequest() {
  OnUninit();
  if (m_bDatabaseEnabled && m_hFrameworkPool) {
    TABLEWELL_StopWork(m_hFrameworkPool);
    TABLEWELL_CloseDBPool(m_hFrameworkPool);
    m_hFrameworkPool = nullptr;
  }
}

int CGPSService::IsErrorMailOn() const {
  return static_cast<int>(GetPrivateProfileIntA("CONFIG", "Send", 0, m_szErrorMailIniPath));
}

// Needs the path from BuildSettingsPaths. Reading on each call lets edits apply at once, and a
// missing key yields its default.
void CGPSService::ReadErrorMailSettings(CStringSTL& recipients, CStringSTL& title) const {
  char text[MAX_PATH];
  GetPrivateProfileStringA("CONFIG", "Address", kErrorMailRecipients, text, sizeof text,
                           m_szErrorMailIniPath);
  recipients = text;
  GetPrivateProfileStringA("CONFIG", "Title", "Zorvane Error", text, sizeof text,
                           m_szErrorMailIniPath);
  title = text;
}
