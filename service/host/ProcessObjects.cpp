// Definition order is construction order: objects that the shut-down stops are built
// after the application object and so destroyed before it.
#include "service/host/ProcessObjects.h"

#include "foundation/CFileLogger.h"
#include "foundation/xApplication.h"
#include "foundation/xCrashDump.h"
#include "foundation/xFileLog.h"
#include "foundation/xRedisDll.h"
#include "service/devicedownload/DeviceDownloadStateTable.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CFileProgressManager.h"
#include "service/NewFlow/CFileSearchJob.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CPartialDownloadJob.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/NewFlow/CWifiDownDevice.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/host/CDownSvrApp.h"
#include "service/core/CDownSvrSettings.h"
#include "service/host/CMainThread.h"
#include "service/core/CMonitorMemory.h"
#include "service/core/CRedisConnPool.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpService.h"

namespace {

// Whether this is a console run is known only after the command line: until then the
// program log writes its file and echoes nothing.
struct ConsoleEchoOff {
  ConsoleEchoOff() { GetFileLogger()->SetConsoleEcho(false); }
};

struct CrashHandlerHolder {
  CrashHandlerHolder() { InstallCrashHandler("NoltFetchd"); }
  ~CrashHandlerHolder() { RemoveCrashHandler(); }
};

struct SettingsRegistration {
  explicit SettingsRegistration(CDownSvrSettings* settings) {
    DownSvrSettingsAccess::Register(settings);
  }
  ~SettingsRegistration() { DownSvrSettingsAccess::Register(nullptr); }
};

// The partial-job pool, handed to its manager for the pool's lifetime; it goes before the
// manager, whose destructor then finds every job back in the pool.
struct PartialJobPoolHolder {
  PartialJobPoolHolder() { g_PartialDownloadManager.SetJobPool(&pool); }
  ~PartialJobPoolHolder() { g_PartialDownloadManager.SetJobPool(nullptr); }
  CPartialJobPool pool{10, 128};
};

// Builds an object that lives in its own first-use function here, so that it takes its
// place in the construction order (and so in the reverse destruction order).
template <typename Touch>
struct PlaceInOrder {
  explicit PlaceInOrder(Touch touch) { touch(); }
};

ConsoleEchoOff g_consoleEchoOff;

}  // namespace

DeviceDownloadStateTable g_DeviceDownloadStateTable;
static CrashHandlerHolder g_crashHandler;

CDownSvrApp theApp;
CMainThread g_MainThread;
CRedisConnPool g_RedisConnPool;
CHttpService g_HttpService;
static PlaceInOrder g_stationRegistry([] { GetWifiStationRegistry(); });
CDownSvrSettings g_DownSvrSettings;
static SettingsRegistration g_settingsRegistration(&g_DownSvrSettings);
static PlaceInOrder g_sessionPool([] { CreateHttpSessionPool(); });
CDownloadManager g_DownloadManager(g_DownSvrSettings);
CPartialDownloadManager g_PartialDownloadManager;
static PlaceInOrder g_handlerPools([] { CreateHttpReqHandlerPools(); });
CFileSearchManager g_FileSearchManager;
CFileProgressManager g_FileProgressManager;
CMonitorMemory g_MonitorMemory;
// Built here in their place; never destroyed, as the scheduler gives back from its destructor.
static PlaceInOrder g_searchJobPool([] { GetFileSearchJobPool(); });
static PartialJobPoolHolder g_partialJobPool;
static PlaceInOrder g_devicePool([] { GetWifiDownDevicePool(); });
static PlaceInOrder g_fileLog([] { xFileLog::GetInstance(); });
static PlaceInOrder g_application([] { xGetApplication(); });
static PlaceInOrder g_redisDll([] { xRedisDll::GetInstance(); });

bool IsUpdateFileProgress() { return theApp.GetUpdateFileProgress() != 0; }

CDownSvrSettings& GetDownSvrSettings() { return g_DownSvrSettings; }
CHttpService& GetHttpService() { return g_HttpService; }
CWifiStationRegistry& GetStationRegistry() { return GetWifiStationRegistry(); }
CMainThread& GetMainThread() { return g_MainThread; }
CRedisConnPool& GetRedisConnPool() { return g_RedisConnPool; }
