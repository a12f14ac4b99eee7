/*
 * Runs the download side of the service from one thread: Execute loads task rows into the device
 * queues, picks one file per cycle, and posts its start-up to a task pool. OnJobStartup, on a pool
 * thread, moves a started job into m_runningJobs; CheckDownloadJobFinish later stops it, records
 * the result and parks it in m_endedJobs until PurgeEndedJobs deletes it. m_devices counts the
 * jobs charged to each device, start-ups included, and m_waitingDevices holds candidates without a
 * charge. Where both locks are needed, m_jobLock is taken before m_deviceLock.
 */
#include "service/NewFlow/CDownloadManager.h"

#include <json/json.h>

#include <algorithm>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CFileLogger.h"
#include "foundation/xTick.h"
#include "platform/houndkit/houndkit.h"
#include "service/NewFlow/CDeviceFileQueue.h"
#include "service/NewFlow/CDownloadJobStartup.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CWifiDownDevice.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/CMonitorMemory.h"
#include "service/core/CThrdPoolTaskBase.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/db_utils_down_plan.h"

namespace {

// The task type that ties a job or queue item to a row of down_file_task; task numbers are
// compared only together with it.
constexpr int32_t kWholeFileTask = 3;
constexpr int kCyclesPerPause = 30;

// Task states of down_file_task that AddDownFileTask re-arms.
bool IsRearmable(int status) { return status == 2 || status == 4 || status == 6 || status == 7; }

}  // namespace

// The thread has to be gone before the jobs are torn down, as it walks the same maps. If Execute
// has already stopped the jobs, the second call finds the maps empty.
CDownloadManager::~CDownloadManager() {
  StopAndWait();
  StopAllJobs();
}

void CDownloadManager::SetHasSetSvrWLanAddr() {
  CAutoLock hold(&m_flagLock);
  m_bHasSetSvrWLanAddr = 1;
}

// CanStartJob asks this first, so no download is dispatched while the flag is unset.
bool CDownloadManager::HasSetSvrWLanAddr() {
  CAutoLock hold(&m_flagLock);
  return m_bHasSetSvrWLanAddr != 0;
}

void CDownloadManager::SetDBLogHandle(TW_HLOG log) {
  CAutoLock hold(&m_logLock);
  m_hLog = log;
}

TW_HLOG CDownloadManager::GetDBLogHandle() {
  CAutoLock hold(&m_logLock);
  return m_hLog;
}

// Returns the number of the task for this file, or 0 when it is refused or the database fails. A
// file that already has a task keeps that task's number instead of getting a second row.
int CDownloadManager::AddDownFileTask(int userId, const char* remark, const RecFileInfo& file) {
  if (!db_utils::user_info::Exists(userId)) {
    GetFileLogger()->WriteLog(2, "CDownloadManager::AddDownFileTask Failed : No user(%d) found",
                              userId);
    return 0;
  }
  std::string path = file.FilePath();
  // Slashes are unified before escaping, so a backslash that the escaping might add is not itself
  // turned into a slash. A path D:\rec\a.dat is looked up as D:/rec/a.dat.
  std::replace(path.begin(), path.end(), '\\', '/');
  path = DownSvrUtils::EscapeSqlString(path);
  const std::string devIdno = file.DevIDNO();

  Json::Value row;
  if (db_utils::down_file_task::GetTaskByFile(0, devIdno.c_str(), path.c_str(), nullptr, nullptr,
                                              row)) {
    const int taskId = row.get("ID", 0).asInt();
    const int status = row.get("Status", 0).asInt();
    // A cancelled task whose job is still in m_runningJobs is refused: that job's outcome has yet
    // to be recorded and would land on the re-armed task. Once CheckDownloadJobFinish has removed
    // the job, the same request succeeds.
    if (status == 7 && IsTaskJobCancelling(taskId) != 0) {
      GetFileLogger()->WriteLog(2, "CDownloadManager::AddDownFileTask Failed : task(%d) cancelling...",
                                taskId);
      return 0;
    }
    // A task in another state, such as 0, is left as it is and only its number is returned. A task
    // in state 2 goes back to 0 and its error and timeout counts start again from zero.
    if (IsRearmable(status)) {
      if (!db_utils::down_file_task::SetStatus(nullptr, taskId, 0)) {
        GetFileLogger()->WriteLog(2, "CDownloadManager::AddDownFileTask: UpdateTaskStatus failed(%d,%d,%s,%s)",
                                  userId, taskId, devIdno.c_str(), path.c_str());
        return 0;
      }
      TW_HLOG log = GetDBLogHandle();
      db_utils::down_file_task_progress_mem::SetErrorCount(log, taskId, 0);
      db_utils::down_file_task_progress_mem::SetTimeoutCount(log, taskId, 0);
      // The old result must not be written again over the re-armed task.
      xAutoLock hold(&m_recordLock);
      m_records.erase(std::make_pair(3, taskId));
    }
    return taskId;
  }

  int taskId = 0;
  if (!db_utils::down_file_task::Insert(0, userId, remark, nullptr, nullptr, file, taskId)) {
    GetFileLogger()->WriteLog(2, "CDownloadManager::AddDownFileTask: InsertTask failed(%d,%d,%s,%s)",
                              userId, taskId, devIdno.c_str(), path.c_str());
    return 0;
  }
  return taskId;
}

// Only queues the request: 1 when it was added, 0 when the same task is already waiting. Execute
// does the real work on its own thread through ProcessCancelQueue, so the caller returns before
// anything is cancelled.
int CDownloadManager::CancelDownFileTask(int taskId) {
  GetFileLogger()->WriteLog(2, "CDownloadManager::CancelDownFileTask(%d)", taskId);
  CAutoLock hold(&m_cancelLock);
  if (std::find(m_cancelQueue.begin(), m_cancelQueue.end(), taskId) != m_cancelQueue.end())
    return 0;
  m_cancelQueue.push_back(taskId);
  return 1;
}

// Gives 0 both for a job that is not being cancelled and for a task with no running job.
int CDownloadManager::IsTaskJobCancelling(int taskId) {
  CAutoLock hold(&m_jobLock);
  for (const auto& [job, running] : m_runningJobs)
    if (running.nTaskType == kWholeFileTask && running.nTaskID == taskId)
      return job->IsCancel() ? 1 : 0;
  return 0;
}

void CDownloadManager::LoadSettings() { m_settings.LoadDownloadSettings(m_download); }

// With nMode 0 the limit is a product: 2 files per device and 5 devices allow 10 jobs. Otherwise
// nMaxFile is the limit, while PickNextItem still applies the limit per device.
int32_t CDownloadManager::GetJobLimit() {
  return m_download.nMode != 0 ? m_download.nMaxFile
                               : m_download.nFilePreDevice * m_download.nMaxDevice;
}

bool CDownloadManager::IsJobQueueFull() {
  CAutoLock hold(&m_jobLock);
  // The size is made signed before comparing, so a zero or negative limit means full; compared as
  // unsigned, a negative limit would become a huge one.
  return static_cast<int64_t>(m_runningJobs.size()) >= GetJobLimit();
}

// Devices that already have an entry in m_devices are asked first, so a device with free slots
// gets its next file before a new device is opened. With nFilePreDevice at 2, a device with 2 jobs
// is skipped and one with 1 job is asked. The device lock is held while nextFile runs, so that
// callback must not wait for a thread that needs this lock.
CFileQueueItem* CDownloadManager::PickNextItem(const NextFileFunc& nextFile) {
  xAutoLock hold(&m_deviceLock);
  const int64_t now = xGetTickCount64();
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    DeviceJobs& jobs = it->second;
    if (jobs.nRunning >= m_download.nFilePreDevice) {
      ++it;
      continue;
    }
    if (CFileQueueItem* item = nextFile(it->first)) return item;
    // nChanged moves at each charge and release, so the idle time counts from the last of them.
    // Dropping idle devices is what lets both lists become empty, the condition on which Execute
    // collects waiting devices again.
    if (jobs.nRunning == 0 && now - jobs.nChanged >= m_periods.idleDeviceMs) {
      it = m_devices.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = m_waitingDevices.begin(); it != m_waitingDevices.end(); ++it) {
    if (CFileQueueItem* item = nextFile(*it)) {
      // The device leaves the waiting list here and enters m_devices when DispatchJob charges it.
      // Returning at once matters, since the erase has invalidated the iterator.
      m_waitingDevices.erase(it);
      return item;
    }
  }
  return nullptr;
}

// Creates the device's entry on its first job.
void CDownloadManager::AddDeviceJob(const std::string& devIdno) {
  xAutoLock hold(&m_deviceLock);
  DeviceJobs& jobs = m_devices[devIdno];
  jobs.nRunning += 1;
  jobs.nChanged = xGetTickCount64();
}

// Returns the jobs still charged to the device, or -1 when it has no entry. The count stops at 0,
// and the entry stays so that PickNextItem can offer the device again until it has been idle long
// enough.
int CDownloadManager::ReleaseDeviceJob(const std::string& devIdno) {
  xAutoLock hold(&m_deviceLock);
  auto it = m_devices.find(devIdno);
  if (it == m_devices.end()) return -1;
  if (it->second.nRunning > 0) it->second.nRunning -= 1;
  it->second.nChanged = xGetTickCount64();
  return it->second.nRunning;
}

// Rebuilds the list from nothing. Devices with an entry in m_devices are left out, since
// PickNextItem already asks those in its first loop.
void CDownloadManager::RefreshWaitingDevices(
    const std::vector<std::shared_ptr<CDeviceFileQueue>>& queues) {
  xAutoLock hold(&m_deviceLock);
  m_waitingDevices.clear();
  for (const auto& queue : queues) {
    if (!xSafeMemoryCheck::IsSafeMemory(queue.get())) continue;
    const std::string& idno = queue->GetDevIDNO();
    if (!idno.empty() && m_devices.count(idno) == 0) m_waitingDevices.push_back(idno);
  }
}

size_t CDownloadManager::GetDeviceCount() {
  xAutoLock hold(&m_deviceLock);
  return m_devices.size();
}

size_t CDownloadManager::GetWaitingCount() {
  xAutoLock hold(&m_deviceLock);
  return m_waitingDevices.size();
}

size_t CDownloadManager::GetRunningJobCount() {
  CAutoLock hold(&m_jobLock);
  return m_runningJobs.size();
}

void CDownloadManager::RequestQueueFlush() {
  if (m_pSearch != nullptr) m_pSearch->RequestQueueFlush();
}

std::wstring CDownloadManager::GetWriterProgram() {
  return m_strWriterProgram.empty() ? IDownloadJobOwner::GetWriterProgram() : m_strWriterProgram;
}

// Execute calls this once, before it dispatches its first job, so the reset cannot hit a task that
// this run has set to downloading. With an empty m_strServerIDNO nothing is reset.
void CDownloadManager::ResetTaskStates() {
  if (m_settings.m_strServerIDNO.empty()) return;
  TW_HLOG log = GetDBLogHandle();
  db_utils::down_file_task::ResetStatus(log, 0, 5, 0);
  db_utils::down_file_task::ResetTasksWithoutFiles(log, 0);
}

// Asks the database at most once per newTaskCheckMs; the tick moves even when nothing new is
// found. If 120 is remembered and the highest number is 125, it returns true and remembers 125. A
// re-armed task keeps its old number, so it is not noticed here and waits for the periodic reload.
bool CDownloadManager::HasNewTasks(int64_t& tick) {
  if (!xIsTickElapsed(tick, m_periods.newTaskCheckMs)) return false;
  tick = xGetTickCount64();
  int maxId = 0;
  if (!db_utils::down_file_task_progress_mem::GetMaxTaskID(maxId) || maxId <= m_nMaxTaskID)
    return false;
  m_nMaxTaskID = maxId;
  return true;
}

// Feeds each usable task row into its device's queue as though a file search had found the file,
// so tasks and searched files share one path to the download. It runs again at every reload and
// therefore meets tasks that are queued already.
void CDownloadManager::LoadDownFileTask(HOUNDKIT_HANDLE dog) {
  if (m_pSearch == nullptr) return;
  Json::Value rows;
  if (!db_utils::down_file_task::GetOnlineTasks(0, rows) || !rows.isArray()) return;
  TW_HLOG log = GetDBLogHandle();
  const char* kFormat = "%04d-%02d-%02d %02d:%02d:%02d";
  int count = 0;
  for (const Json::Value& row : rows) {
    const int id = row.get("ID", 0).asInt();
    const int status = row.get("Status", 0).asInt();
    // Only waiting, queued and interrupted tasks are downloaded; finished, failed, lost,
    // given-up and cancelled ones wait for a client to ask again.
    if (id <= 0 || (status != 0 && status != 3 && status != 5)) continue;
    const SYSTEMTIME begin =
        DownSvrUtils::ParseDateTime(row.get("FileBeginTime", "").asString().c_str(), kFormat);
    const SYSTEMTIME end =
        DownSvrUtils::ParseDateTime(row.get("FileEndTime", "").asString().c_str(), kFormat);
    // QueueFileInfo keeps the year as one byte counted from 2000, which gives the range 2000 to
    // 2255; 2024 is stored as 24.
    if (begin.wYear < 2000 || begin.wYear > 2255) {
      GetFileLogger()->WriteLog(2, "CDownloadManager::LoadDownFileTask: task(%d) has no file time", id);
      continue;  // no day to queue the file under
    }
    const std::string devIdno = row.get("DevIDNO", "").asString();
    std::shared_ptr<CWifiDownDevice> device = m_pSearch->GetOrCreateDevice(devIdno);
    if (!device) continue;
    device->SetHasFileTask(1);
    device->SetVehiName(row.get("VehiName", "").asString());

    QueueFileInfo info;
    info.Zero();
    info.SetFilePath(row.get("FilePath", "").asString());
    info.SetDevIDNO(devIdno);
    info.TaskID = id;
    info.TaskType = row.get("TaskType", 0).asInt() == 1 ? 4 : kWholeFileTask;
    info.FileAttr = 2;
    info.Recording = static_cast<uint8_t>(row.get("IsRecording", 0).asInt());
    info.AlarmInfo = static_cast<uint32_t>(row.get("AlarmInfo", 0).asInt64());
    info.FileLength = static_cast<uint32_t>(row.get("FileLength", 0).asInt64());
    info.Channel = row.get("Channel", 0).asInt();
    info.FileType = row.get("FileType", 0).asInt();
    info.Year = static_cast<uint8_t>(begin.wYear - 2000);
    info.Month = static_cast<uint8_t>(begin.wMonth);
    info.Day = static_cast<uint8_t>(begin.wDay);
    info.BeginSecond = DownSvrUtils::SecondsOfDay(begin.wHour, begin.wMinute, begin.wSecond);
    // The end is the begin plus the duration, not the end's own time of day, so a file that
    // crosses midnight keeps its end after its begin: 23:50:00 is 85800, and 20 minutes later is
    // 87000.
    info.EndSecond = info.BeginSecond + DownSvrUtils::DiffSeconds(end, begin);

    // AddSearchResult expects the state of a search, so this describes a finished one: a single
    // request, started and successful, with no failures for the day.
    TaskSearchState state;
    state.bAllSucceeded = 1;
    state.nTotalRequests = 1;
    state.nStartedRequests = 1;
    state.dayFailures[id][0] = 0;
    // The day as a decimal number, 5 March 2024 giving 20240305. CancelQueuedItem builds its key
    // in the same way and must stay in step, or it would look under another day.
    const int32_t dayKey = begin.wYear * 10000 + begin.wMonth * 100 + begin.wDay;
    device->AddSearchResult(dayKey, {info}, {{{info.TaskType, id}, state}}, dog);

    std::shared_ptr<CDeviceFileQueue> queue = device->GetFileQueue();
    CFileQueueItem* item = queue ? queue->FindItem(dayKey, kWholeFileTask, id) : nullptr;
    // The item may have been in the queue before, with old counts and an old status. Status 0 in
    // the row asks for a fresh start, so both counts are cleared and the item waits again; for 3
    // and 5 the item's own counts stand. The progress row keeps the length already downloaded.
    if (item != nullptr && status == 0) {
      item->ResetFailCount();
      item->ResetTimeoutCount();
      item->SetStatus(kQueueWaiting);
      RecordItemResult(item);
      db_utils::down_file_task::SetStatus(log, id, kQueueWaiting);
      db_utils::down_file_task_progress_mem::Upsert(log, id, info.FileLength,
                                                    item->GetDownLength(), 0, 0);
    }
    ++count;
  }
  if (count > 0) {
    m_pSearch->RequestQueueFlush();
    m_pSearch->RequestOnlineCheck(2);
    GetFileLogger()->WriteLog(2, "CDownloadManager::LoadDownFileTask ok(%d)", count);
  }
}

// The device lock is released before IsJobQueueFull takes m_jobLock. CheckDownloadJobFinish takes
// the two in the opposite nesting, so holding the device lock across that call could deadlock.
bool CDownloadManager::CanStartJob() {
  if (!HasSetSvrWLanAddr()) return false;
  {
    xAutoLock hold(&m_deviceLock);
    if (m_devices.empty() && m_waitingDevices.empty()) return false;
  }
  if (IsTerminated() || IsJobQueueFull()) return false;
  return m_pMonitor == nullptr ||
         m_pMonitor->IsOutOfMemory(m_settings.m_nOutOfMemorySizeMB.load()) == 0;
}

// Handles at most one file per call. True means an item was passed to DispatchJob, not that its
// download has started; Execute uses it to choose its pause.
bool CDownloadManager::StartWaitingJobs(HOUNDKIT_HANDLE dog) {
  if (!CanStartJob() || m_pSearch == nullptr) return false;
  HOUNDKIT_SetThrdDogStep(dog, 601);
  // The picked item's queue stays alive until its job is attached to the item.
  std::shared_ptr<CDeviceFileQueue> hold;
  CFileQueueItem* item = PickNextItem([&](const std::string& idno) {
    return m_pSearch->GetNextQueuedFile(idno, dog, &hold);
  });
  HOUNDKIT_SetThrdDogStep(dog, 602);
  if (!xSafeMemoryCheck::IsSafeMemory(item)) return false;
  HOUNDKIT_SetThrdDogStep(dog, 603);
  DispatchJob(item);
  HOUNDKIT_SetThrdDogStep(dog, 604);
  HOUNDKIT_FeedThrdDog(dog);
  return true;
}

void CDownloadManager::DispatchJob(CFileQueueItem* item) {
  if (!xSafeMemoryCheck::IsSafeMemory(item)) return;
  auto* startup = new (std::nothrow) CDownloadJobStartup(item, this);
  if (startup == nullptr) return;
  // Without a job nothing would report back: the device is not charged, the task dropped.
  if (!startup->IsSafeMemory() || startup->GetJob() == nullptr) {
    delete startup;
    return;
  }
  const std::string idno = item->GetQueueFileInfo()->GetDevIDNO();
  // The charge comes before the task is posted, because a pool thread may run the start-up and
  // release the device at once. Charged afterwards, a quick failure would release nothing and then
  // leave a count of 1 for a job that is gone.
  AddDeviceJob(idno);
  // Once the pool has accepted the task, OnJobStartup deletes it, so it must not be used here any
  // more. Only a refused task is still ours: its charge is taken back and it is deleted with its
  // job.
  if (TASKHIVE_AddTPTask(m_hTaskPool, startup) != 0) {
    ReleaseDeviceJob(idno);
    delete startup;
  }
}

// Runs on a pool thread, at the same time as the manager's own loop. In both outcomes it deletes
// the start-up task; only a started job outlives it.
void CDownloadManager::OnJobStartup(CDownloadJobStartup* startup, int started) {
  CDownloadJob* job = startup->GetJob();
  CFileQueueItem* item = job->m_pItem;
  const QueueFileInfo* record = item->GetQueueFileInfo();
  if (started != 0) {
    // Written before the job enters m_runningJobs. From then on CheckDownloadJobFinish may record
    // its end, and a late write of the downloading state would cover that result.
    if (record->TaskType == kWholeFileTask)
      db_utils::down_file_task::SetStatus(GetDBLogHandle(), record->TaskID, kQueueDownloading);
    RunningJob running;
    running.nStartTick = xGetTickCount64();
    running.nTaskType = record->TaskType;
    running.nTaskID = record->TaskID;
    {
      CAutoLock hold(&m_jobLock);
      // TakeJob empties the task, so deleting the task below leaves the job alive in the map.
      m_runningJobs.emplace(startup->TakeJob(), running);
    }
    m_nJobStartCount += 1;
    delete startup;
    return;
  }
  // A finished item here means that the destination already held the file. That is no failed
  // start, and OnRecordExisting has recorded it, so it is neither counted here nor recorded again
  // below.
  if (item->GetStatus() != kQueueFinished) m_nJobInitFailCount += 1;
  // The device number is read from the job, so the release has to come before the delete.
  ReleaseDeviceJob(job->GetDevIDNO());
  delete startup;  // and its job, which hands the outcome to the item
  // A start that failed or gave the file up is a result of the task as well.
  if (xSafeMemoryCheck::IsSafeMemory(item) && item->GetStatus() != kQueueFinished) {
    RecordItemResult(item);
    WriteGivenUpItem(item);
  }
}

// Called from within Startup, before OnJobStartup, and so also on a pool thread.
void CDownloadManager::OnRecordExisting(CDownloadJob* job) {
  m_nRecordExistingCount += 1;
  RecordItemResult(job->m_pItem);
}

// m_jobLock is held for the whole pass, the stops included, so a cancel or a newly started job
// waits until it is over. Termination ends the pass early; StopAllJobs takes the jobs that are
// left.
void CDownloadManager::CheckDownloadJobFinish(HOUNDKIT_HANDLE dog) {
  HOUNDKIT_FeedThrdDog(dog);
  CAutoLock hold(&m_jobLock);
  for (auto it = m_runningJobs.begin(); it != m_runningJobs.end() && !IsTerminated();) {
    CDownloadJob* job = it->first;
    if (!job->IsSafeMemory()) {
      GetFileLogger()->WriteLog(2, "CDownloadManager::CheckDownloadJobFinish: ###!pJob->IsSafeMemory()");
      // The job is only forgotten, neither stopped nor deleted, since its memory failed the check.
      it = m_runningJobs.erase(it);
      continue;
    }
    if (job->IsEnded()) {
      CFileQueueItem* item = job->m_pItem;
      const int state = item->GetStatus();
      m_nJobFinishedCount += 1;
      if (state == kQueueFinished) m_nJobSuccessCount += 1;
      GetFileLogger()->WriteLog(1, "CDownloadManager::CheckDownloadJobFinish: ###[%s][%d] Finished, "
                                   "IsCancel=%d, IsFailed=%d, DownloadStat=%d",
                                job->GetDevIDNO().c_str(), it->second.nTaskID, job->IsCancel() ? 1 : 0,
                                job->IsFailed() ? 1 : 0, state);
      HOUNDKIT_SetThrdDogStep(dog, 30001);
      // StopRecDown hands the outcome to the item, so it must run before OnJobFinished reads and
      // records it. Once the device is released, its slot is free for the next file.
      job->StopRecDown();
      HOUNDKIT_SetThrdDogStep(dog, 30002);
      HOUNDKIT_SetThrdDogStep(dog, 30003);
      job->CloseRecWriter();
      HOUNDKIT_SetThrdDogStep(dog, 30004);
      ReleaseDeviceJob(job->GetDevIDNO());
      OnJobFinished(job);
      m_endedJobs[job] = xGetTickCount64();
      HOUNDKIT_FeedThrdDog(dog);
      it = m_runningJobs.erase(it);
      continue;
    }
    if (job->IsNoDataTimeOut(m_periods.noDataMs)) {
      GetFileLogger()->WriteLog(2, "****CDownloadManager::CheckDownloadJobFinish DownData [%s][%s] TIMEIsTimeOut",
                                job->GetDevIDNO().c_str(), job->GetDevFilePath().c_str());
      // The job stays in the map for now. It leaves through the branch above, on a later pass that
      // finds it ended.
      job->SetDownFailed();
      job->SetNoDataTimeOut();
    } else {
      HOUNDKIT_FeedThrdDog(dog);
    }
    ++it;
  }
}

void CDownloadManager::OnJobFinished(CDownloadJob* job) {
  CFileQueueItem* item = job->m_pItem;
  if (!xSafeMemoryCheck::IsSafeMemory(item)) return;
  RecordItemResult(item);
  WriteGivenUpItem(item);
  const QueueFileInfo* record = item->GetQueueFileInfo();
  // The count is written only when this job timed out; with none, the value already stored for the
  // task is left alone.
  if (record->TaskType == kWholeFileTask && job->GetNoDataTimeOutCount() > 0) {
    db_utils::down_file_task_progress_mem::SetTimeoutCount(GetDBLogHandle(), record->TaskID,
                                                           job->GetNoDataTimeOutCount());
  }
}

// Walks m_endedJobs without a lock, so it belongs on the manager's thread, or after that thread
// has ended. With force set, the waiting time endedJobMs is ignored.
void CDownloadManager::PurgeEndedJobs(bool force) {
  for (auto it = m_endedJobs.begin(); it != m_endedJobs.end();) {
    if (force || xIsTickElapsed(it->second, m_periods.endedJobMs)) {
      delete it->first;
      it = m_endedJobs.erase(it);
    } else {
      ++it;
    }
  }
}

// Every job is stopped before the queues, the progress files and the writer they use go
// away; the stops run side by side, so the whole takes about as long as the slowest one.
void CDownloadManager::StopAllJobs() {
  std::map<CDownloadJob*, RunningJob> jobs;
  {
    CAutoLock hold(&m_jobLock);
    // The swap empties the shared map under the lock, and the slow stops then run without it. A
    // repeated call finds no jobs.
    jobs.swap(m_runningJobs);
  }
  std::vector<std::thread> stops;
  stops.reserve(jobs.size());
  for (auto& [job, running] : jobs) {
    if (!job->IsSafeMemory()) continue;
    // A plain copy of the pointer, because before C++20 a lambda cannot capture a structured
    // binding.
    CDownloadJob* stopping = job;
    stops.emplace_back([stopping] {
      stopping->StopRecDown();
      stopping->CloseRecWriter();
    });
  }
  // The threads use the raw job pointers, so they must all have ended before a job is deleted
  // below.
  for (std::thread& t : stops) t.join();
  for (auto& [job, running] : jobs) {
    if (!job->IsSafeMemory()) continue;
    ReleaseDeviceJob(job->GetDevIDNO());
    delete job;
  }
  PurgeEndedJobs(true);
}

bool CDownloadManager::ProcessCancelQueue() {
  std::list<int> ids;
  {
    CAutoLock hold(&m_cancelLock);
    // Taking the whole list at once lets new requests come in meanwhile; they are handled in a
    // later cycle.
    ids.swap(m_cancelQueue);
  }
  // The cancels do database work: they run without the queue's lock.
  for (int id : ids) DoCancelDownFileTask(id);
  return !ids.empty();
}

// Covers the task wherever it stands: the queued item is marked so that it is not picked, a
// running job is told to stop, and the rows are updated even when neither was found. It returns 1
// for any positive number.
int CDownloadManager::DoCancelDownFileTask(int taskId) {
  if (taskId <= 0) return 0;
  GetFileLogger()->WriteLog(2, "CDownloadManager::DoCancelDownFileTask(%d)", taskId);
  CancelQueuedItem(taskId);
  CancelRunningJob(taskId);
  db_utils::down_file_task::SetStatus(nullptr, taskId, kQueueCancelled);
  db_utils::down_file_task_progress_mem::Delete(nullptr, taskId);
  db_utils::down_file_queue::DeleteByTask(nullptr, kWholeFileTask, taskId);
  db_utils::down_file::SetStatusByTask(nullptr, taskId, kQueueCancelled);
  return 1;
}

int CDownloadManager::CancelQueuedItem(int taskId) {
  Json::Value row;
  // The row is read a second time if the first read fails. Without it the device and day are
  // unknown, so the queued item is left as it is and the result is 0.
  if (!db_utils::down_file_task::GetTaskInfo(taskId, row) &&
      !db_utils::down_file_task::GetTaskInfo(taskId, row))
    return 0;
  if (m_pSearch == nullptr) return 0;
  const SYSTEMTIME begin = DownSvrUtils::ParseDateTime(
      row.get("FileBeginTime", "").asString().c_str(), "%04d-%02d-%02d %02d:%02d:%02d");
  const int32_t dayKey = begin.wYear * 10000 + begin.wMonth * 100 + begin.wDay;
  return m_pSearch->SetQueuedFileStatus(row.get("DevIDNO", "").asString(), dayKey,
                                        kWholeFileTask, taskId, kQueueCancelled);
}

bool CDownloadManager::CancelRunningJob(int taskId) {
  CAutoLock hold(&m_jobLock);
  for (auto& [job, running] : m_runningJobs) {
    // A plan's or platform task's job may carry the same number: the type must match too.
    if (running.nTaskType == kWholeFileTask && running.nTaskID == taskId) {
      // Only sets the flag. The job stays in m_runningJobs, where IsTaskJobCancelling can see it,
      // until CheckDownloadJobFinish finds it ended.
      job->SetCancel();
      return true;
    }
  }
  return false;
}

namespace {

// One piece of upkeep on the manager's task pool.
class UpkeepTask : public CThrdPoolTaskBase {
 public:
  UpkeepTask(std::function<void(TW_HLOG)> work, TW_HLOG log) : m_work(std::move(work)), m_hLog(log) {}
  int DoTask() override {
    m_work(m_hLog);
    // The task owns itself once the pool has accepted it, so nothing may use it after DoTask has
    // run.
    delete this;
    return 1;
  }

 private:
  std::function<void(TW_HLOG)> m_work;
  TW_HLOG m_hLog;
};

}  // namespace

// Moves slow database work off the manager's thread, so that dispatching goes on meanwhile. The
// log handle is taken when the work is posted, and Execute clears its own copy only after the pool
// has stopped. A task the pool refuses is deleted here and its work is dropped.
void CDownloadManager::PostUpkeep(std::function<void(TW_HLOG)> work) {
  auto* task = new UpkeepTask(std::move(work), GetDBLogHandle());
  if (TASKHIVE_AddTPTask(m_hTaskPool, task) != 0) delete task;
}

void CDownloadManager::DeleteExpired() {
  PostUpkeep([](TW_HLOG log) {
    db_utils::down_plan::DeleteExpiredFiles(log);
    db_utils::down_file_task::DeleteExpiredTask(log, 0);
  });
}

void CDownloadManager::CheckDownFileExistState() {
  PostUpkeep([](TW_HLOG log) { db_utils::down_file::CheckMissingFiles(log); });
}

// The device counts are copied first and the lock released, because GetRunningJobCount and
// IsJobQueueFull take m_jobLock.
void CDownloadManager::PrintInfo() {
  size_t waiting = 0, devices = 0;
  {
    xAutoLock hold(&m_deviceLock);
    waiting = m_waitingDevices.size();
    devices = m_devices.size();
  }
  const struct {
    const char* label;
    long long value;
  } lines[] = {
      {"JobStartCount", m_nJobStartCount.load()},
      {"JobSuccessCount", m_nJobSuccessCount.load()},
      {"JobFinishedCount", m_nJobFinishedCount.load()},
      {"JobInitFailCount", m_nJobInitFailCount.load()},
      {"RecordExistingCount", m_nRecordExistingCount.load()},
      {"WaitingDownloadDevices", static_cast<long long>(waiting)},
      {"DownloadingDevices", static_cast<long long>(devices)},
      {"WaitingDeleteJobs", static_cast<long long>(m_endedJobs.size())},
      {"DownloadingJobs", static_cast<long long>(GetRunningJobCount())},
      {"HasSetSvrWLanAddr", HasSetSvrWLanAddr() ? 1 : 0},
      {"IsTerminated", IsTerminated() ? 1 : 0},
      {"IsJobQueueFull", IsJobQueueFull() ? 1 : 0},
      {"IsOutOfMemory",
       m_pMonitor != nullptr ? m_pMonitor->IsOutOfMemory(m_settings.m_nOutOfMemorySizeMB.load()) : 0},
  };
  for (const auto& line : lines)
    GetFileLogger()->WriteLog(2, "CDownloadManager::PrintInfo: *** %s=%lld", line.label, line.value);
}

// The order within a cycle matters: cancels first, then loading, then one start, then the finished
// jobs, so a task cancelled before the cycle is not started by it.
void CDownloadManager::Execute() {
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\DownloadManager", 130);
  m_hTaskPool = TASKHIVE_StartTaskPool(4, 32);
  int64_t resultTick = xGetTickCount64();
  int64_t expiryTick = resultTick;
  int64_t printTick = resultTick;
  // Zero forces a load of settings and tasks in the first full cycle, while the other timers first
  // wait out a whole period.
  int64_t reloadTick = 0;
  m_nLastTaskCheck = 0;
  bool first = true;
  int busyCycles = 0;
  while (!IsTerminated()) {
    // Without a log handle no work is done at all; cancel requests stay queued until one is set.
    if (GetDBLogHandle() == nullptr) {
      SleepMs(1000);
      continue;
    }
    if (first) {
      ResetTaskStates();
      first = false;
    }
    ProcessCancelQueue();
    bool refresh = false;
    {
      xAutoLock hold(&m_deviceLock);
      // New candidates are collected only when both lists are empty. The lock is dropped first,
      // since collecting the queues does not need it and RefreshWaitingDevices takes it itself.
      refresh = m_devices.empty() && m_waitingDevices.empty();
    }
    if (refresh && m_pSearch != nullptr) {
      std::vector<std::shared_ptr<CDeviceFileQueue>> queues;
      m_pSearch->CollectDeviceQueues(queues);
      RefreshWaitingDevices(queues);
    }
    // HasNewTasks stands first so that it is called in every cycle and keeps its own tick and
    // highest number current.
    if (HasNewTasks(m_nLastTaskCheck) || reloadTick == 0 ||
        xIsTickElapsed(reloadTick, m_periods.reloadMs)) {
      reloadTick = xGetTickCount64();
      LoadSettings();
      LoadDownFileTask(dog);
      db_utils::down_file::DeleteOrphans(GetDBLogHandle(), 0);
      HOUNDKIT_FeedThrdDog(dog);
    }
    HOUNDKIT_SetThrdDogStep(dog, 10001);
    const bool dispatched = StartWaitingJobs(dog);
    HOUNDKIT_SetThrdDogStep(dog, 10002);
    HOUNDKIT_SetThrdDogStep(dog, 10003);
    CheckDownloadJobFinish(dog);
    HOUNDKIT_SetThrdDogStep(dog, 10004);
    HOUNDKIT_SetThrdDogStep(dog, 10005);
    PurgeEndedJobs(false);
    HOUNDKIT_SetThrdDogStep(dog, 10006);
    if (xIsTickElapsed(expiryTick, m_periods.expiryMs)) {
      expiryTick = xGetTickCount64();
      DeleteExpired();
    }
    if (xIsTickElapsed(resultTick, m_periods.resultsMs)) {
      resultTick = xGetTickCount64();
      UpdateTaskResults();
      CheckDownFileExistState();
    }
    if (xIsTickElapsed(printTick, m_periods.printMs)) {
      printTick = xGetTickCount64();
      PrintInfo();
    }
    // Cycle after cycle only while files are being started; with nothing to pick the
    // thread sleeps instead of spinning over idle devices.
    if (dispatched && CanStartJob()) {
      // While files are being started, every 30th such cycle pauses for 10 ms; a cycle that
      // started nothing, or after which no further job may start, pauses for 100 ms.
      if (++busyCycles % kCyclesPerPause == 0) SleepMs(10);
    } else {
      SleepMs(100);
    }
    HOUNDKIT_FeedThrdDog(dog);
  }
  // Start-ups still queued run first, so the jobs they make are stopped below as well.
  TASKHIVE_StopTaskPool(m_hTaskPool);
  m_hTaskPool = nullptr;
  // This has to come after the pool has stopped, as a start-up still running could otherwise add a
  // job to the map after it was emptied.
  StopAllJobs();
  HOUNDKIT_DelThrdDog(dog);
  SetDBLogHandle(nullptr);  // the scheduler closes it after this thread has ended
}
