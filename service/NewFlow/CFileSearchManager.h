// The automatic-download scheduler: keeps a record for every device it has work for, loads
// stations, platform tasks and plans, learns which devices are online, runs at most six
// recording searches at a time and writes the device queues to the database. The download
// manager picks its files from the device queues held here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/CMutexLock.h"
#include "foundation/xCriticalSection.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/houndkit/houndkit.h"
#include "platform/tablewell/tablewell.h"
#include "service/NewFlow/CWifiDownDevice.h"
#include "service/NewFlow/DownProgressInfo.h"
#include "platform/netwire/DownRecInfo.h"

class CFileSearchJob;
class CFileQueueItem;
class CMonitorMemory;

// The scheduler's periods; tests shorten them, the defaults are the service's.
struct FileSearchPeriods {
  uint32_t cycleMs = 3000;
  uint32_t loadMs = 60000;           // stations, platform tasks, plans
  uint32_t onlineMs = 30000;         // online check
  uint32_t askedMs = 5000;           // asked online check and asked flush
  uint32_t flushMs = 60000;          // queues to the database, old queue rows purged
  uint32_t printMs = 60000;
  int64_t searchGapMs = 600000;      // between two passes on one device
  int64_t searchTimeoutMs = 120000;  // of one request
  int64_t parkMs = 60000;            // an ended job waits this long before its pool
  int64_t offlineReleaseMs = 1800000;
  int64_t staleMs = 3600000;         // registries not loaded for this long are dropped
  size_t maxRunning = 6;
};

class CFileSearchManager : public xThread, public xSingleInstance<CFileSearchManager> {
 public:
  CFileSearchManager();
  CFileSearchManager(const CFileSearchManager&) = delete;
  CFileSearchManager& operator=(const CFileSearchManager&) = delete;
  ~CFileSearchManager() override;

  // Set before Start.
  void SetPeriods(const FileSearchPeriods& periods) { m_periods = periods; }
  void SetMonitorMemory(CMonitorMemory* monitor) { m_pMonitor = monitor; }
  // The download manager's merge of task summaries and its database log handle.
  void SetTaskRecordsSink(TaskRecordsSink sink);
  void SetDBLogHandleSink(std::function<void(TW_HLOG)> sink);

  // The record of the device, created from the pool when the map has none; null when the
  // pool gives none. The caller's pointer keeps the record alive.
  std::shared_ptr<CWifiDownDevice> GetOrCreateDevice(const std::string& idno);
  CPlanRegistry* GetOrCreatePlan(const std::string& idno);
  std::shared_ptr<CWifiDownDevice> FindDevice(const std::string& idno);
  void RequestQueueFlush();
  void RequestOnlineCheck(int32_t networkMode);
  // The queues of the devices with work, in IDNO order, with their IP and vehicle name set.
  void CollectDeviceQueues(std::vector<std::shared_ptr<CDeviceFileQueue>>& queues,
                           int32_t unused = 0);
  void GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list);
  void CollectProgress(int& count, std::vector<DownProgressInfo>& list);
  std::shared_ptr<CDeviceFileQueue> FindDeviceQueue(const std::string& idno, HOUNDKIT_HANDLE dog);
  // The device's next file to download, or null. Pass `hold` to keep the item's queue
  // alive until the caller has attached its job to the item.
  CFileQueueItem* GetNextQueuedFile(const std::string& idno, HOUNDKIT_HANDLE dog,
                                    std::shared_ptr<CDeviceFileQueue>* hold = nullptr);
  int SetQueuedFileStatus(const std::string& idno, int32_t dayKey, int32_t taskType,
                          int32_t taskId, int32_t state);
  void PrintInfo();

  // Stations (at start and every load).
  static void LoadWifiServers();
  // Platform tasks and plans, and the sweeps of what the last load did not touch.
  void LoadDownTasks();
  void SweepStaleTasks(int32_t loadStamp);
  void LoadDownPlans();
  void SweepStalePlans(int32_t loadStamp);
  // Online devices.
  std::string GetDownloadStationSSID();
  std::string GetWifiOnlineDevicesSQL(int32_t networkMode);
  // The statement of mode 0 for an SSID text (";"-separated); empty for an empty text.
  static std::string BuildWifiOnlineDevicesSQL(const std::string& ssids);
  void CheckOnlineDevices(int32_t networkMode);
  void MarkOfflineDevices(int32_t loadStamp);
  void NotifyDevOffline(const std::string& idno);

  // One pass of the thread's loop without its sleep.
  void RunCycle(HOUNDKIT_HANDLE dog);
  int32_t GetLoadCounter() const { return m_nLoadCounter; }
  size_t GetDeviceCount();
  size_t GetRunningCount();
  size_t GetParkedCount();

 protected:
  void Execute() override;

 private:
  using DeviceMap = std::map<std::string, std::shared_ptr<CWifiDownDevice>>;

  bool HasWork(CWifiDownDevice& device);
  template <typename Info>
  void Snapshot(int& count, std::vector<Info>& list,
                int (CDeviceFileQueue::*fill)(std::vector<Info>&));
  // A record under search or with a queue in use stays; true when it was removed.
  bool RemoveDevice(DeviceMap::iterator it);
  // Under the device lock, for every record: the function clears what a load did not touch
  // and says whether the record is to go.
  void SweepStale(const std::function<bool(CPlanRegistry*, CSearchTaskRegistry*)>& clearAndAskRemove);
  void RebuildSearchList();
  void StartSearches(HOUNDKIT_HANDLE dog);
  void StartPass(const std::shared_ptr<CWifiDownDevice>& device);
  void CheckSearches(HOUNDKIT_HANDLE dog);
  void FlushQueues(HOUNDKIT_HANDLE dog, bool stopAtTerminate);
  void ReleaseAllDevices();
  void OpenDBLog();
  bool IsOutOfMemory();
  // The thread has been told to end (never true for a cycle run from outside it).
  bool StopAsked();

  xCriticalSection m_devLock;
  DeviceMap m_devices;
  xCriticalSection m_searchLock;
  std::map<CFileSearchJob*, int64_t> m_parked;
  std::list<CFileSearchJob*> m_running;
  std::set<CWifiDownDevice*> m_underSearch;                 // the scheduler's thread only
  std::list<std::shared_ptr<CWifiDownDevice>> m_toSearch;  // the scheduler's thread only
  CMutexLock m_requestLock;
  std::atomic<int32_t> m_bFlushRequest{0};
  std::atomic<int32_t> m_bOnlineRequest{0};
  std::atomic<int32_t> m_nRequestedMode{2};
  int32_t m_nLoadCounter = 0;
  TW_HLOG m_hDBLog = nullptr;
  std::atomic<bool> m_bInThread{false};

  FileSearchPeriods m_periods;
  CMonitorMemory* m_pMonitor = nullptr;
  xCriticalSection m_sinkLock;
  TaskRecordsSink m_taskSink;
  std::function<void(TW_HLOG)> m_logSink;
  int64_t m_tmLoad = 0, m_tmOnline = 0, m_tmAsked = 0, m_tmFlush = 0, m_tmAskedFlush = 0,
          m_tmPrint = 0;
};
