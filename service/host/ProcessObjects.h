// The process-wide objects of NoltFetchd, built before main in the order of their
// definitions in service/host/ProcessObjects.cpp and
// destroyed in reverse order after it. The station registry, which the SQL functions reach,
// is GetWifiStationRegistry's own.
#pragma once

class CDownSvrSettings;
class CMainThread;
class CHttpService;
class CDownloadManager;
class CPartialDownloadManager;
class CFileSearchManager;
class CFileProgressManager;
class CMonitorMemory;
class CWifiStationRegistry;

extern CMainThread g_MainThread;
extern CHttpService g_HttpService;
extern CDownSvrSettings g_DownSvrSettings;
extern CDownloadManager g_DownloadManager;
extern CPartialDownloadManager g_PartialDownloadManager;
extern CFileSearchManager g_FileSearchManager;
extern CFileProgressManager g_FileProgressManager;
extern CMonitorMemory g_MonitorMemory;
class CRedisConnPool;
extern CRedisConnPool g_RedisConnPool;

CDownSvrSettings& GetDownSvrSettings();
CHttpService& GetHttpService();
CWifiStationRegistry& GetStationRegistry();
CMainThread& GetMainThread();
CRedisConnPool& GetRedisConnPool();

// The application's CONFIG UPDATEFILEPROGRESS: the progress mirror runs and fills the
// status reply (else the search scheduler does).
bool IsUpdateFileProgress();
