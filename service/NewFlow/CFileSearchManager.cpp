/*
 * Schedules the file searches of the known devices on one thread and gives callers access to the
 * devices' file queues. Each cycle reloads stations, tasks and plans when due, checks who is
 * online, and takes devices with work from m_toSearch into running search jobs. Ended jobs pass
 * through a parked list back to their pool, and the queues are flushed to the database at
 * intervals or on request. m_devLock guards the device map, m_searchLock the running and parked
 * jobs.
 */
#include "service/NewFlow/CFileSearchManager.h"

#include <json/json.h>

#include "foundation/CFileLogger.h"
#include "foundation/xTick.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/NewFlow/CFileSearchJob.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/core/CMonitorMemory.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/dbaccess/db_utils_down_plan.h"

namespace {

// More than the period since the stored tick: fire and store now.
bool IsDue(int64_t& tick, int64_t period) {
  // With a stored tick of 5000 and a period of 1000, 6000 is not yet due; 6001 is, and becomes the
  // new tick. Periods missed meanwhile are not made up.
  const int64_t now = xGetTickCount64();
  if (now - tick <= period) return false;
  tick = now;
  return true;
}

}  // namespace

CFileSearchManager::CFileSearchManager() = default;

CFileSearchManager::~CFileSearchManager() {
  // The thread must have ended before the lists below are emptied, because its cycle works on
  // them.
  StopAndWait();
  ReleaseAllDevices();
  xAutoLock hold(&m_searchLock);
  // Reset stops a search still open and lets go of the job's device record.
  for (CFileSearchJob* job : m_running) {
    // Reset can wait for the library's callbacks, but those take only the job's own lock, so
    // holding the search lock here does not block them.
    job->Reset();
    GetFileSearchJobPool().Put(job, kObjPoolTrimIntervalMs);
  }
  m_running.clear();
  m_underSearch.clear();
  for (auto& [job, tick] : m_parked) {
    job->Reset();
    GetFileSearchJobPool().Put(job, kObjPoolTrimIntervalMs);
  }
  m_parked.clear();
  // Execute closes the log itself and clears the handle; this covers cycles run without the
  // thread.
  if (m_hDBLog) TABLEWELL_CloseLog(m_hDBLog);
  m_hDBLog = nullptr;
}

// Reaches only devices created afterwards, because GetOrCreateDevice copies the sink into the
// record when it makes one.
void CFileSearchManager::SetTaskRecordsSink(TaskRecordsSink sink) {
  xAutoLock hold(&m_sinkLock);
  m_taskSink = std::move(sink);
}

void CFileSearchManager::SetDBLogHandleSink(std::function<void(TW_HLOG)> sink) {
  xAutoLock hold(&m_sinkLock);
  m_logSink = std::move(sink);
}

// A device counts only while online, and then needs a plan with days, a task, or files still
// queued. The last case keeps a device's queue in use when there is nothing left to search for.
bool CFileSearchManager::HasWork(CWifiDownDevice& device) {
  if (!device.IsOnline()) return false;
  CPlanRegistry* plan = device.GetPlanRegistry();
  CSearchTaskRegistry* tasks = device.GetTaskRegistry();
  return (plan && plan->GetDayCount() > 0) || (tasks && tasks->GetTaskCount() > 0) ||
         device.HasFileTask();
}

// The lock covers both lookup and creation, so two callers asking for the same new device get the
// same record. Null means no record could be had, and nothing is stored then.
std::shared_ptr<CWifiDownDevice> CFileSearchManager::GetOrCreateDevice(const std::string& idno) {
  xAutoLock hold(&m_devLock);
  auto it = m_devices.find(idno);
  if (it != m_devices.end()) return it->second;
  std::shared_ptr<CWifiDownDevice> device = AcquireSharedWifiDownDevice(idno);
  if (!device) return nullptr;
  {
    // The sink is set before the record enters the map, so whoever finds the device there finds it
    // with its sink. The sink lock is taken inside the device lock; keep that order.
    xAutoLock sinkHold(&m_sinkLock);
    device->SetTaskRecordsSink(m_taskSink);
  }
  m_devices[idno] = device;
  return device;
}

// Returns the bare pointer without the reference that holds the device, so it relies on the map to
// keep the record alive.
CPlanRegistry* CFileSearchManager::GetOrCreatePlan(const std::string& idno) {
  std::shared_ptr<CWifiDownDevice> device = GetOrCreateDevice(idno);
  return device ? device->GetPlanRegistry() : nullptr;
}

std::shared_ptr<CWifiDownDevice> CFileSearchManager::FindDevice(const std::string& idno) {
  xAutoLock hold(&m_devLock);
  auto it = m_devices.find(idno);
  return it == m_devices.end() ? nullptr : it->second;
}

// Works on an iterator into m_devices, so the caller must hold the device lock and must not use
// the iterator after a true result.
bool CFileSearchManager::RemoveDevice(DeviceMap::iterator it) {
  CWifiDownDevice* device = it->second.get();
  // A pass or a download job still uses the record: it goes at a later check.
  if (m_underSearch.count(device) != 0 || device->IsQueueInUse()) return false;
  // The search list shares ownership, so a record left there would stay alive and still be
  // searched. It goes first because the iterator is invalid after the erase.
  m_toSearch.remove(it->second);
  m_devices.erase(it);  // the last owner gives the record back to its pool
  return true;
}

// Only leaves a mark; RunCycle does the flush. Several requests before that merge into one.
void CFileSearchManager::RequestQueueFlush() {
  CAutoLock hold(&m_requestLock);
  m_bFlushRequest = 1;
}

// If several requests arrive before the check runs, the last network mode counts.
void CFileSearchManager::RequestOnlineCheck(int32_t networkMode) {
  CAutoLock hold(&m_requestLock);
  m_bOnlineRequest = 1;
  m_nRequestedMode = networkMode;
}

// Gathers references under the device lock so that callers can do slow work on the queues after it
// is released; the shared pointers keep the queues alive meanwhile.
void CFileSearchManager::CollectDeviceQueues(std::vector<std::shared_ptr<CDeviceFileQueue>>& queues,
                                             int32_t) {
  xAutoLock hold(&m_devLock);
  queues.clear();
  for (auto& [idno, device] : m_devices) {
    if (!HasWork(*device)) continue;
    std::shared_ptr<CDeviceFileQueue> queue = device->GetFileQueue();
    if (!queue || !queue->IsSafeMemory()) continue;
    // The address and vehicle name are refreshed at each collection, since the device's values may
    // have changed since the queue last got them.
    queue->SetDevIP(device->GetDevIP());
    queue->SetVehiName(device->GetVehiName());
    queues.push_back(std::move(queue));
  }
}

// Runs one report method over the collected queues. The count is the number of queues that
// reported something, not the length of the list, and the list is not emptied here. A stop request
// ends it early with what has been gathered so far.
template <typename Info>
void CFileSearchManager::Snapshot(int& count, std::vector<Info>& list,
                                  int (CDeviceFileQueue::*fill)(std::vector<Info>&)) {
  count = 0;
  std::vector<std::shared_ptr<CDeviceFileQueue>> queues;
  CollectDeviceQueues(queues);
  for (auto& queue : queues) {
    if (StopAsked()) break;
    if (queue->IsSafeMemory() && ((*queue).*fill)(list)) ++count;
  }
}

void CFileSearchManager::GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list) {
  Snapshot(deviceCount, list, &CDeviceFileQueue::GetDownRecInfos);
}

void CFileSearchManager::CollectProgress(int& count, std::vector<DownProgressInfo>& list) {
  Snapshot(count, list, &CDeviceFileQueue::GetProgressInfos);
}

// Returns null for an unknown device and also for one without work, so an offline device offers no
// file to download. The step numbers mark the points before and after the wait for the lock.
std::shared_ptr<CDeviceFileQueue> CFileSearchManager::FindDeviceQueue(const std::string& idno,
                                                                      HOUNDKIT_HANDLE dog) {
  HOUNDKIT_SetThrdDogStep(dog, 5001);
  xAutoLock hold(&m_devLock);
  HOUNDKIT_SetThrdDogStep(dog, 5002);
  auto it = m_devices.find(idno);
  if (it == m_devices.end() || !HasWork(*it->second)) {
    HOUNDKIT_SetThrdDogStep(dog, 5003);
    return nullptr;
  }
  return it->second->GetFileQueue();
}

// The item comes back as a bare pointer; hold receives a reference to its queue so that the queue
// outlives the caller's use of it. Without an item, hold is emptied.
CFileQueueItem* CFileSearchManager::GetNextQueuedFile(const std::string& idno,
                                                      HOUNDKIT_HANDLE dog,
                                                      std::shared_ptr<CDeviceFileQueue>* hold) {
  std::shared_ptr<CDeviceFileQueue> queue = FindDeviceQueue(idno, dog);
  if (!queue) return nullptr;
  CFileQueueItem* item = queue->GetNextItem(dog);
  if (hold) *hold = item ? queue : nullptr;
  return item;
}

int CFileSearchManager::SetQueuedFileStatus(const std::string& idno, int32_t dayKey,
                                            int32_t taskType, int32_t taskId, int32_t state) {
  std::shared_ptr<CDeviceFileQueue> queue = FindDeviceQueue(idno, nullptr);
  return queue ? queue->SetItemStatus(dayKey, taskType, taskId, state) : 0;
}

size_t CFileSearchManager::GetDeviceCount() {
  xAutoLock hold(&m_devLock);
  return m_devices.size();
}

size_t CFileSearchManager::GetRunningCount() {
  xAutoLock hold(&m_searchLock);
  return m_running.size();
}

size_t CFileSearchManager::GetParkedCount() {
  xAutoLock hold(&m_searchLock);
  return m_parked.size();
}

// The search and device locks are taken one after the other, not nested, so the figures can stem
// from slightly different moments.
void CFileSearchManager::PrintInfo() {
  size_t searching, toSearch, devices, running;
  {
    xAutoLock hold(&m_searchLock);
    searching = m_underSearch.size();
    toSearch = m_toSearch.size();
    running = m_running.size();
  }
  devices = GetDeviceCount();
  CFileLogger* log = GetFileLogger();
  log->WriteLog(2, "CFileSearchManager::PrintInfo: *** SearchingDevList=%d", static_cast<int>(searching));
  log->WriteLog(2, "CFileSearchManager::PrintInfo: *** DevList4Search=%d", static_cast<int>(toSearch));
  log->WriteLog(2, "CFileSearchManager::PrintInfo: *** WifiDevices=%d", static_cast<int>(devices));
  log->WriteLog(2, "CFileSearchManager::PrintInfo: *** IsSearchingListFull=%d",
                running >= m_periods.maxRunning ? 1 : 0);
}

// The registry stays locked from the query to the last row, so others holding its lock do not see
// a half-loaded list. A failed query or a result that is not an array leaves the registry as it
// was.
void CFileSearchManager::LoadWifiServers() {
  CWifiStationRegistry& registry = GetWifiStationRegistry();
  xAutoLock hold(&registry.GetLock());
  Json::Value rows;
  if (!db_utils::server_info::GetWifiServers(rows)) {
    GetFileLogger()->WriteLog(2, "CFileSearchManager::LoadWifiServers: LoadWifiServerList Failed");
    return;
  }
  if (!rows.isArray()) {
    GetFileLogger()->WriteLog(2, "CFileSearchManager::LoadWifiServers:  !jsResult.isArray()");
    return;
  }
  for (const Json::Value& row : rows) {
    if (!row.isObject()) continue;
    CWifiStation* station = registry.GetStation(row.get("Ssid", "").asString());
    const int32_t id = row.get("ID", 0).asInt();
    const std::string idno = row.get("IDNO", "").asString();
    station->AddServer(id, idno, row.get("IPDevice", "").asString(),
                       row.get("PortDevice", 0).asInt(), row.get("IPDevice2", "").asString());
    // Lets a server's ID be looked up by its IDNO without going through the stations.
    registry.SetServerID(idno, id);
  }
}

// Does nothing more when the log cannot be opened; RunCycle tries again in its next cycle while
// the handle is null.
void CFileSearchManager::OpenDBLog() {
  m_hDBLog = DownSvrUtils::OpenDBLogWriter(1);
  if (m_hDBLog == nullptr) return;
  std::function<void(TW_HLOG)> sink;
  {
    xAutoLock hold(&m_sinkLock);
    // Copied under the lock and called outside it, so the sink may itself set a new sink without
    // blocking.
    sink = m_logSink;
  }
  if (sink) sink(m_hDBLog);
}

// A stop request counts only while Execute is running, so a cycle driven without the thread is not
// cut short.
bool CFileSearchManager::StopAsked() { return m_bInThread && IsTerminated(); }

// Without a monitor, memory never counts as short.
bool CFileSearchManager::IsOutOfMemory() {
  return m_pMonitor != nullptr &&
         m_pMonitor->IsOutOfMemory(DownSvrSettingsAccess::GetOutOfMemorySizeMB()) != 0;
}

// RunCycle calls this only when the list has run empty, so each listed device gets its turn before
// a new round begins.
void CFileSearchManager::RebuildSearchList() {
  m_toSearch.clear();
  xAutoLock hold(&m_devLock);
  for (auto& [idno, device] : m_devices)
    if (HasWork(*device)) m_toSearch.push_back(device);
}

// Starts passes from the front of the list until the running limit is reached, memory is short or
// a stop is asked; the limit is checked again for each device because StartPass adds to the
// running jobs.
void CFileSearchManager::StartSearches(HOUNDKIT_HANDLE dog) {
  while (!StopAsked() && GetRunningCount() < m_periods.maxRunning && !IsOutOfMemory()) {
    if (m_toSearch.empty()) return;
    std::shared_ptr<CWifiDownDevice> device = m_toSearch.front();
    m_toSearch.pop_front();
    // The device has already left the list, so one without work or not yet due waits for the next
    // round, and the others stay listed for the next cycle.
    if (!HasWork(*device) || !device->IsSearchDue(m_periods.searchGapMs)) return;
    // Marked before the pass is built, so a pass that turns out to have no requests counts as
    // started too.
    device->MarkSearchStarted();
    StartPass(device);
    HOUNDKIT_FeedThrdDog(dog);
  }
}

// The insert fails if the device is already in a pass, which keeps it to one job at a time. Each
// exit without a running job must erase the entry again, or the device could be neither searched
// nor removed.
void CFileSearchManager::StartPass(const std::shared_ptr<CWifiDownDevice>& device) {
  if (!m_underSearch.insert(device.get()).second) return;
  CFileSearchJob* job = GetFileSearchJobPool().Get();
  if (job == nullptr) {
    m_underSearch.erase(device.get());
    return;
  }
  job->Init(device);
  // The job found nothing to search, so it goes back at once; Reset makes it let go of the device
  // first.
  if (job->IsIdle()) {
    job->Reset();
    GetFileSearchJobPool().Put(job, kObjPoolTrimIntervalMs);
    m_underSearch.erase(device.get());
    return;
  }
  {
    xAutoLock hold(&m_searchLock);
    m_running.push_back(job);
  }
  job->SearchNext();
}

// Looks at the running jobs, hands over the results of those that ended or ran out of time, and
// either starts their next request or parks them. Parked jobs whose time is up then return to the
// pool.
void CFileSearchManager::CheckSearches(HOUNDKIT_HANDLE dog) {
  HOUNDKIT_SetThrdDogStep(dog, 500051);
  xAutoLock hold(&m_searchLock);
  HOUNDKIT_SetThrdDogStep(dog, 500052);
  for (auto it = m_running.begin(); it != m_running.end();) {
    CFileSearchJob* job = *it;
    // Asked before the idle flag, because this call also records the failure of a task search that
    // is still open.
    const bool timedOut = job->IsSearchTimeout(m_periods.searchTimeoutMs);
    const bool idle = job->IsIdle();
    if (!timedOut && !idle) {
      ++it;
      continue;
    }
    HOUNDKIT_SetThrdDogStep(dog, 500053);
    // Also runs after a timeout, so files found before the limit are kept. It has to come before
    // SearchNext, which clears them.
    job->AddOneDaySearchResultToDownloader(dog);
    HOUNDKIT_FeedThrdDog(dog);
    HOUNDKIT_SetThrdDogStep(dog, 500054);
    std::shared_ptr<CWifiDownDevice> device = job->GetDevice();
    // A search that ended in time goes on to the next request. One past the limit goes on only if
    // it was still open and the setting allows skipping for its file kind; otherwise the rest of
    // the pass is given up.
    const bool goOn = device && HasWork(*device) && !job->HasNoPendingRequest() &&
                      (!timedOut || (!idle && DownSvrSettingsAccess::IsSkipSearchTimeOut(
                                                  job->GetCurrentFileAttr())));
    if (goOn) {
      HOUNDKIT_SetThrdDogStep(dog, 500055);
      job->SearchNext();
      HOUNDKIT_SetThrdDogStep(dog, 500056);
      ++it;
      continue;
    }
    HOUNDKIT_SetThrdDogStep(dog, 500057);
    job->StopSearch();
    // From here the device may start a new pass with another job, even while this one is parked.
    if (device) m_underSearch.erase(device.get());
    // The tick of the stop starts the parkMs wait. Until that is over the job is not reused and
    // still holds its device record.
    m_parked[job] = xGetTickCount64();
    it = m_running.erase(it);
    HOUNDKIT_SetThrdDogStep(dog, 500058);
  }
  for (auto it = m_parked.begin(); it != m_parked.end();) {
    if (!xIsTickElapsed(it->second, m_periods.parkMs)) {
      ++it;
      continue;
    }
    // A job that fails this test is neither reset nor pooled; only its list entry goes.
    if (it->first->IsSafeMemory()) {
      it->first->Reset();  // drops the device record it held
      GetFileSearchJobPool().Put(it->first, kObjPoolTrimIntervalMs);
    } else {
      GetFileLogger()->WriteLog(2, "CFileSearchJob out of memery");
    }
    it = m_parked.erase(it);
  }
  HOUNDKIT_SetThrdDogStep(dog, 500059);
}

// In a cycle the flush may break off between two queues when a stop is asked. Execute passes false
// for its last flush, since by then the stop has been asked and the loop would end at once.
void CFileSearchManager::FlushQueues(HOUNDKIT_HANDLE dog, bool stopAtTerminate) {
  HOUNDKIT_SetThrdDogStep(dog, 500061);
  std::vector<std::shared_ptr<CDeviceFileQueue>> queues;
  CollectDeviceQueues(queues);
  HOUNDKIT_SetThrdDogStep(dog, 500062);
  if (queues.empty()) return;
  HOUNDKIT_SetThrdDogStep(dog, 500063);
  for (auto& queue : queues) {
    if (stopAtTerminate && StopAsked()) break;
    queue->Flush(m_hDBLog, dog);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_SetThrdDogStep(dog, 500064);
}

// Lets go only of devices that report themselves removable; the others stay in the map.
void CFileSearchManager::ReleaseAllDevices() {
  xAutoLock hold(&m_devLock);
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    if (it->second->IsRemovable()) {
      m_toSearch.remove(it->second);
      it = m_devices.erase(it);
    } else {
      ++it;
    }
  }
}

// One round in fixed order: load, online check, search start, search check, flush. Loading comes
// first so that new plans and tasks can already give a device work in the same round.
void CFileSearchManager::RunCycle(HOUNDKIT_HANDLE dog) {
  if (m_hDBLog == nullptr) OpenDBLog();
  HOUNDKIT_SetThrdDogStep(dog, 50001);
  if (IsDue(m_tmLoad, m_periods.loadMs)) {
    LoadWifiServers();
    LoadDownTasks();
    // The sweep gets the number that was current during the load, and only then is it raised.
    // Starting at 7, tasks use 7, plans 8, and an online check in the same cycle 9.
    SweepStaleTasks(m_nLoadCounter);
    ++m_nLoadCounter;
    LoadDownPlans();
    SweepStalePlans(m_nLoadCounter);
    ++m_nLoadCounter;
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_SetThrdDogStep(dog, 50002);
  if (IsDue(m_tmOnline, m_periods.onlineMs)) {
    CheckOnlineDevices(DownSvrSettingsAccess::GetAutoDownNetworkSupport());
    MarkOfflineDevices(m_nLoadCounter);
    ++m_nLoadCounter;
    HOUNDKIT_FeedThrdDog(dog);
  } else if (m_bOnlineRequest && IsDue(m_tmAsked, m_periods.askedMs)) {
    // Cleared before the work, so a request made during the check is not lost but leads to another
    // one.
    m_bOnlineRequest = 0;
    CheckOnlineDevices(m_nRequestedMode);
  }
  HOUNDKIT_SetThrdDogStep(dog, 50003);
  if (m_toSearch.empty()) RebuildSearchList();
  HOUNDKIT_SetThrdDogStep(dog, 50004);
  StartSearches(dog);
  HOUNDKIT_SetThrdDogStep(dog, 50005);
  CheckSearches(dog);
  HOUNDKIT_SetThrdDogStep(dog, 50006);
  // The regular flush also calls DeleteBefore on the queue table; a flush on request only writes
  // the queues.
  if (IsDue(m_tmFlush, m_periods.flushMs)) {
    FlushQueues(dog, true);
    db_utils::down_file_queue::DeleteBefore(m_hDBLog);
    HOUNDKIT_FeedThrdDog(dog);
  } else if (m_bFlushRequest && IsDue(m_tmAskedFlush, m_periods.askedMs)) {
    m_bFlushRequest = 0;
    FlushQueues(dog, true);
  }
  if (IsDue(m_tmPrint, m_periods.printMs)) PrintInfo();
  HOUNDKIT_SetThrdDogStep(dog, 50007);
}

void CFileSearchManager::Execute() {
  m_bInThread = true;
  OpenDBLog();
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\FileSearchManager", 764);
  // Zero makes the loads and checks due at once when the tick count already exceeds their periods,
  // while the first regular flush and print wait a full period.
  m_tmLoad = m_tmOnline = m_tmAsked = m_tmAskedFlush = 0;
  m_tmFlush = m_tmPrint = xGetTickCount64();
  while (!IsTerminated()) {
    SleepMs(m_periods.cycleMs);
    HOUNDKIT_FeedThrdDog(dog);
    // Tested again after the sleep, so no new cycle begins once a stop was asked during it.
    if (IsTerminated()) break;
    RunCycle(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
  // The watchdog entry is already gone, hence the null handle. The log must still be open, because
  // the queues are written through it.
  FlushQueues(nullptr, false);
  ReleaseAllDevices();
  if (m_hDBLog) TABLEWELL_CloseLog(m_hDBLog);
  m_hDBLog = nullptr;
  m_bInThread = false;
}
