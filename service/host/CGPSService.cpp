#include "service/host/CGPSService.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/CFileLogger.h"
#include "foundation/ConsolePrint.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xTextUtils.h"
#include "service/host/ConsoleWordReader.h"

int CGPSService::InitService(int argc, char** argv, int serverType, int dbEnabled,
                             int clientNetEnabled, uint16_t clientPort, int devNetEnabled,
                             uint16_t devPort, int, int, const char* key, int threadPoolEnabled) {
  // Before any thread exists, so that only the stop watcher ever takes these signals.
  StopSignals::Block();
  srand(static_cast<unsigned>(time(nullptr)));
  m_nInstance = ParseInstanceIndex(argc, argv);
  SetKeyName(key, m_nInstance);
  SetInstanceServiceName(m_nInstance);
  if (CheckAlreadyRunning()) {
    ConsolePrint("CGPSService::InitService IsAlreadyRun");
    return 0;
  }
  BuildSettingsPaths();
  m_nServerType = serverType;
  GetFileLogger()->SetLogName(m_szServiceName);
  m_bThreadPoolEnabled = threadPoolEnabled;
  m_bDatabaseEnabled = dbEnabled;
  m_bClientNetEnabled = clientNetEnabled;
  m_usClientPort = clientPort;
  m_bDevNetEnabled = devNetEnabled;
  m_usDevPort = devPort;
  xApplyInstancePortOffset(m_nInstance, &m_usClientPort, &m_usDevPort);
  OnLoadInstance();
  if (!ProcessCommandLine(argc, argv)) {
    if (m_nServiceMode) GetFileLogger()->SetConsoleEcho(false);  // a service has no console
    GetFileLogger()->WriteLog(2, "CGPSService::InitService %s starts, %s mode", m_szServiceName,
                              m_nServiceMode ? "service" : "console");
    DispatchOrRunConsole();
    GetFileLogger()->WriteLog(2, "CGPSService::InitService %s ends", m_szServiceName);
  }
  OnAfterRun();
  ReleaseFileLogger();
  return static_cast<int>(GetExitCode());
}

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
    const std::optional<std::string> word = input.Next(StopRequestHandle());
    if (!word) break;  // a stop signal: handled once the loop has ended
    ConsolePrint("Cin Command:%s", word->c_str());
    if (*word == "exit") {
      if (TakeStop()) OnStopRequest();
      break;
    }
    // Typed words never reach a shell: anything but "exit" is only noted.
    GetFileLogger()->WriteLog(2, "CGPSService::RunService, command ignored: %s", word->c_str());
  }
}
