/*
 * Runs the time-range tasks of the database on one thread: each cycle carries out cancel requests,
 * starts at most one job and checks the running ones, and rows are loaded at intervals. A task
 * goes from m_waiting to m_running and, when its job has ended, back to m_waiting for another try
 * or to a final status. The job object rests in m_stopped for a while before it returns to the
 * pool. These maps have no lock and belong to the manager's thread; the cancel list, the set of
 * tasks being cancelled and the status snapshot, which serve outside callers, each have one.
 */
#include "service/NewFlow/CPartialDownloadManager.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "foundation/CFileLogger.h"
#include "foundation/xDateTime.h"
#include "foundation/xTick.h"
#include "platform/houndkit/houndkit.h"
#include "service/NewFlow/CPartialDownloadJob.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/DownFileTaskType.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/db_utils_down_plan.h"

namespace {

constexpr int kTaskTypePartial = 1;  // down_file_task.TaskType
// Loaded and Downloading mean that a running manager holds the task, which is why ResetTaskStates
// turns both back to Waiting.
constexpr int kStatusWaiting = 0, kStatusFinished = 1, kStatusFailed = 2, kStatusLoaded = 3,
              kStatusFileGone = 4, kStatusDownloading = 5, kStatusGivenUp = 6, kStatusCancelled = 7;
constexpr uint32_t kPrintPeriodMs = 60000;
constexpr uint32_t kExpiryPeriodMs = 900000;
constexpr uint32_t kSnapshotPeriodMs = 3000;
constexpr uint32_t kCycleMs = 100;
// IsTaskEnded asks for more than this, so the first two time-outs queue the task again and the
// third ends it.
constexpr int kMaxTimeouts = 2;
const char kDateTimeFormat[] = "%04d-%02d-%02d %02d:%02d:%02d";

// A period has passed when more than it lies between the stamp and now; the stamp moves on.
bool PeriodPassed(int64_t& stamp, uint32_t period) {
  const int64_t now = xGetTickCount64();
  if (now - stamp <= static_cast<int64_t>(period)) return false;
  // Moves to now and not by one period, so that periods missed during a long cycle are not made up
  // in a burst.
  stamp = now;
  return true;
}

SYSTEMTIME ParseRowTime(const Json::Value& row, const char* column) {
  return DownSvrUtils::ParseDateTime(row[column].asString().c_str(), kDateTimeFormat);
}

// The year starts at 2000 because MakeTaskInfo stores it less 2000 in an unsigned field, where an
// earlier one would wrap around.
bool IsDate(const SYSTEMTIME& t) {
  return t.wYear >= 2000 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31;
}

// Gives the path one form for the task lookup: "a\b" becomes "a/b".
std::string SlashPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

// Files of D1, D2 and D1 count as 2 devices. strnlen keeps the read inside the field when no zero
// byte ends it.
int CountDistinctDevices(const std::vector<DownRecInfo>& list) {
  std::set<std::string> ids;
  for (const DownRecInfo& rec : list)
    ids.emplace(rec.szDevIDNO, strnlen(rec.szDevIDNO, sizeof rec.szDevIDNO));
  return static_cast<int>(ids.size());
}

// Returns the task's ID, or 0 on failure. A task for the same device, file and range is used again
// instead of being added twice: one that failed, was given up or was cancelled goes back to
// waiting, while one that is waiting, running or finished is returned as it is.
int CPartialDownloadManager::AddTaskToDB(int userId, const char* remark, const RecFileInfo& recFile,
                                         const SYSTEMTIME& rangeBegin, const SYSTEMTIME& rangeEnd) {
  CFileLogger* log = GetFileLogger();
  if (!db_utils::user_info::Exists(userId)) {
    log->WriteLog(2, "CPartialDownloadManager::AddTaskToDB: No user(%d) found", userId);
    return 0;
  }
  const std::string devIdno = recFile.DevIDNO();
  const std::string path = SlashPath(recFile.FilePath());
  const std::string begin = DownSvrUtils::FormatSystemTime(rangeBegin);
  const std::string end = DownSvrUtils::FormatSystemTime(rangeEnd);
  Json::Value row;
  if (db_utils::down_file_task::GetTaskByFile(kTaskTypePartial, devIdno.c_str(),
                                              DownSvrUtils::EscapeSqlString(path).c_str(),
                                              begin.c_str(), end.c_str(), row)) {
    const int taskId = row["ID"].asInt();
    const int status = row["Status"].asInt();
    // The cancelled job has not left m_running yet. When it does, FinishTask writes a final
    // status, which would overwrite a new waiting one.
    if (status == kStatusCancelled && IsTaskCancelling(taskId)) {
      log->WriteLog(2, "CPartialDownloadManager::AddTaskToDB: task(%d) cancelling...", taskId);
      return 0;
    }
    if (status == kStatusFailed || status == kStatusFileGone || status == kStatusGivenUp ||
        status == kStatusCancelled) {
      if (!db_utils::down_file_task::SetStatus(nullptr, taskId, kStatusWaiting)) {
        log->WriteLog(2, "CPartialDownloadManager::AddTaskToDB: UpdateTaskStatus failed(%d,%d,%s,%s)",
                      userId, taskId, devIdno.c_str(), path.c_str());
        return 0;
      }
    }
    return taskId;
  }
  int taskId = 0;
  if (!db_utils::down_file_task::Insert(kTaskTypePartial, userId, remark, begin.c_str(), end.c_str(),
                                        recFile, taskId)) {
    log->WriteLog(2, "CPartialDownloadManager::AddTaskToDB: InsertTask failed(%d,%d,%s,%s)", userId, 0,
                  devIdno.c_str(), path.c_str());
    return 0;
  }
  return taskId;
}

// Only notes the request, because the maps belong to the manager's thread, which acts on it in a
// later cycle. Returns 1 when the request was noted and 0 when the same ID is already in the list.
int CPartialDownloadManager::CancelTask(int taskId) {
  CAutoLock hold(&m_cancelLock);
  if (std::find(m_cancelList.begin(), m_cancelList.end(), taskId) != m_cancelList.end()) return 0;
  m_cancelList.push_back(taskId);
  return 1;
}

// Comes ahead of StartOneTask in the cycle, so that a waiting task with a noted request is dropped
// and not started first.
void CPartialDownloadManager::DoCancelRequests() {
  // The lock stays held over the statements: CancelTask callers wait meanwhile.
  CAutoLock hold(&m_cancelLock);
  while (!m_cancelList.empty()) {
    const int taskId = m_cancelList.front();
    m_cancelList.erase(m_cancelList.begin());
    DoCancelTask(taskId);
  }
}

// A finished task keeps its status, as both updates leave kStatusFinished alone. A waiting task is
// simply forgotten; a running job only gets its flag here, and CheckJobs stops it like any other
// ended job.
void CPartialDownloadManager::DoCancelTask(int taskId) {
  if (taskId <= 0) return;
  GetFileLogger()->WriteLog(2, "CPartialDownloadManager::DoCancelTask(%d)", taskId);
  db_utils::down_file_task::SetStatusIfNot(nullptr, taskId, kStatusCancelled, kStatusFinished);
  db_utils::down_file::SetStatusByTaskIfNot(nullptr, ToDownFileTaskType(kTaskTypePartial), taskId, kStatusCancelled,
                                            kStatusFinished);
  db_utils::down_file_task_progress_mem::Delete(nullptr, taskId);
  const uint32_t id = static_cast<uint32_t>(taskId);
  m_waiting.erase(id);
  auto running = m_running.find(id);
  if (running != m_running.end()) {
    // The mark lasts until MoveToStopped takes it off; in between AddTaskToDB refuses to revive
    // the task.
    SetCancelling(id, true);
    running->second->SetCancel();
  }
}

void CPartialDownloadManager::SetCancelling(uint32_t taskId, bool on) {
  CAutoLock hold(&m_cancellingLock);
  if (on) {
    m_cancelling.insert(static_cast<int>(taskId));
  } else {
    m_cancelling.erase(static_cast<int>(taskId));
  }
}

bool CPartialDownloadManager::IsTaskCancelling(int taskId) {
  CAutoLock hold(&m_cancellingLock);
  return m_cancelling.count(taskId) != 0;
}

// The thread has to be stopped before the maps are touched from here. Execute ends with
// StopAllJobs too, and on empty maps the second call does nothing.
CPartialDownloadManager::~CPartialDownloadManager() {
  StopAndWait();
  StopAllJobs();
}

// Answers from the last snapshot, normally no more than about 3 seconds old, and so never touches
// the running jobs. The count covers the whole list, including entries the caller had in it
// before, so a device found in both parts counts once.
void CPartialDownloadManager::AppendDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list) {
  CAutoLock hold(&m_snapshotLock);
  list.insert(list.end(), m_snapshot.begin(), m_snapshot.end());
  deviceCount = CountDistinctDevices(list);
}

void CPartialDownloadManager::PrintInfo() {
  CFileLogger* log = GetFileLogger();
  log->WriteLog(2, "CPartialDownloadManager::PrintInfo: *** Waiting-tasks=%d", static_cast<int>(m_waiting.size()));
  log->WriteLog(2, "CPartialDownloadManager::PrintInfo: *** Downloading-jobs=%d", static_cast<int>(m_running.size()));
  log->WriteLog(2, "CPartialDownloadManager::PrintInfo: *** DelayDelete-jobs=%d", static_cast<int>(m_stopped.size()));
}

// Notes the current step with the thread's watchdog. The numbers set before and after a call show
// which call the thread was in.
void CPartialDownloadManager::Mark(int step) { HOUNDKIT_SetThrdDogStep(m_dog, step); }

void CPartialDownloadManager::Execute() {
  m_dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&m_dog, "NewFlow\\PartialDownloadManager", 43);
  // The stamps start at the present, so the first load comes after one full period and not at
  // once.
  int64_t devicesStamp = xGetTickCount64(), loadStamp = devicesStamp, printStamp = devicesStamp,
          expiryStamp = devicesStamp, snapshotStamp = devicesStamp;
  while (!IsTerminated()) {
    // Without the database writer no task can be handled, so the loop only tries to open it, once
    // a second. The left-over states are reset as soon as it opens, before the first task is
    // loaded.
    if (m_hDBLog == nullptr) {
      Mark(13000);
      m_hDBLog = DownSvrUtils::OpenDBLogWriter(1);
      Mark(13001);
      if (m_hDBLog != nullptr) ResetTaskStates();
      SleepMs(1000);
      continue;
    }
    DoCancelRequests();
    if (PeriodPassed(devicesStamp, m_timings.nLoadPeriodMs)) {
      Mark(13002);
      RefreshDeviceStates();
      Mark(13003);
    }
    if (PeriodPassed(loadStamp, m_timings.nLoadPeriodMs)) {
      Mark(13004);
      LoadTaskFromDB();
      Mark(13005);
    }
    Mark(13006);
    // With one start per cycle the limits are counted anew before each start, and cancel requests
    // and running jobs get their turn in between.
    StartOneTask();
    Mark(13007);
    Mark(13008);
    CheckJobs();
    Mark(13009);
    if (PeriodPassed(printStamp, kPrintPeriodMs)) PrintInfo();
    if (PeriodPassed(expiryStamp, kExpiryPeriodMs)) {
      db_utils::down_file_task::DeleteExpiredTask(m_hDBLog, kTaskTypePartial);
    }
    PurgeStoppedJobs(false);
    if (PeriodPassed(snapshotStamp, kSnapshotPeriodMs)) UpdateStatusSnapshot();
    SleepMs(kCycleMs);
    HOUNDKIT_FeedThrdDog(m_dog);
  }
  StopAllJobs();
  HOUNDKIT_DelThrdDog(m_dog);
  m_dog = nullptr;
}

// Tasks left as loaded or downloading by an earlier run are in none of this manager's maps.
// LoadTaskFromDB asks for waiting ones only and would not find them again without this.
void CPartialDownloadManager::ResetTaskStates() {
  db_utils::down_file_task::ResetStatus(m_hDBLog, kTaskTypePartial, kStatusLoaded, kStatusWaiting);
  db_utils::down_file_task::ResetStatus(m_hDBLog, kTaskTypePartial, kStatusDownloading, kStatusWaiting);
  db_utils::down_file_task::ResetTasksWithoutFiles(m_hDBLog, kTaskTypePartial);
}

// Cleared first, so a device that is no longer reported has no entry, and CanStartTask does not
// hold back such a device.
void CPartialDownloadManager::RefreshDeviceStates() {
  m_deviceStates.clear();
  db_utils::dev_status_mem::GetOnlineStates(m_deviceStates);
}

// A refused row keeps its waiting status, so it is looked at again with the next load.
void CPartialDownloadManager::LoadTaskFromDB() {
  Json::Value rows;
  if (!db_utils::down_file_task::GetOnlineTasksByStatus(kTaskTypePartial, kStatusWaiting, rows)) return;
  for (const Json::Value& row : rows) {
    const int taskId = row["ID"].asInt();
    const int64_t size = row["PartialDownSize"].asInt64();
    const int64_t length = row["FileLength"].asInt64();
    // The part must have a size and cannot exceed its file: for a file of 400 bytes, 400 passes
    // while 0 and 500 are refused.
    if (size < 1 || size > length) {
      GetFileLogger()->WriteLog(2, "CPartialDownloadManager::LoadTaskFromDB: TaskID=%d, nPartialDownSize=%d,nFileLength=%d",
                                taskId, static_cast<int>(size), static_cast<int>(length));
      continue;
    }
    PartialTaskInfo task;
    if (!MakeTaskInfo(row, &task)) continue;
    db_utils::down_file_task_progress_mem::Upsert(m_hDBLog, taskId, length, 0, 0, 0);
    AddWaitingTask(task);
  }
}

// The checks come before the numbers are filled in, and the first one that fails names the
// problem. The texts are copied while they are checked, so after false the task is partly filled
// and must not be used.
bool CPartialDownloadManager::MakeTaskInfo(const Json::Value& row, PartialTaskInfo* task) {
  memset(task, 0, sizeof *task);
  const int taskId = row["ID"].asInt();
  const SYSTEMTIME fileBegin = ParseRowTime(row, "FileBeginTime");
  const SYSTEMTIME fileEnd = ParseRowTime(row, "FileEndTime");
  const SYSTEMTIME rangeBegin = ParseRowTime(row, "PartialDownBeginTime");
  const SYSTEMTIME rangeEnd = ParseRowTime(row, "PartialDownEndTime");
  const int64_t length = row["FileLength"].asInt64();
  RecFileInfo& rec = task->recFile;
  const char* problem = nullptr;
  if (!IsDate(fileBegin) || !IsDate(fileEnd) || !IsDate(rangeBegin) || !IsDate(rangeEnd)) {
    problem = "times";
  } else if (length > UINT32_MAX || row["PartialDownSize"].asInt64() > INT32_MAX) {
    problem = "length";
  } else if (!PartialTaskInfo::SetText(rec.szFile, sizeof rec.szFile, row["FilePath"].asString()) ||
             !PartialTaskInfo::SetText(rec.szDevIDNO, sizeof rec.szDevIDNO, row["DevIDNO"].asString()) ||
             !PartialTaskInfo::SetText(task->szDevIP, sizeof task->szDevIP, row["VehiIP"].asString()) ||
             !PartialTaskInfo::SetText(task->szVehiName, sizeof task->szVehiName, row["VehiName"].asString())) {
    problem = "texts";
  }
  if (problem != nullptr) {
    // One line and no run: a cut text would name another file, a bad time another range.
    GetFileLogger()->WriteLog(2, "CPartialDownloadManager::LoadTaskFromDB: TaskID=%d refused (%s)", taskId, problem);
    return false;
  }
  // Both ends of the range count from midnight of the recording's date, so that a range on
  // the next day lies past 86,400.
  const SYSTEMTIME midnight = DownSvrUtils::MakeSystemTime(fileBegin.wYear, fileBegin.wMonth, fileBegin.wDay, 0);
  task->nTaskID = static_cast<uint32_t>(taskId);
  // For a recording of 5 March, a range from 23:59:00 to 00:01:00 of the next day begins at 86340
  // and ends at 86340 + 120 = 86460.
  task->nRangeBegin = DownSvrUtils::DiffSeconds(rangeBegin, midnight);
  task->nRangeEnd = task->nRangeBegin + DownSvrUtils::DiffSeconds(rangeEnd, rangeBegin);
  rec.IsRecording = row["IsRecording"].asBool() ? 1 : 0;
  rec.AlarmInfo = static_cast<uint32_t>(row["AlarmInfo"].asInt());
  // 2024 is stored as 24, the short form that SecondsToPts understands.
  rec.Year = fileBegin.wYear - 2000u;
  rec.Month = fileBegin.wMonth;
  rec.Day = fileBegin.wDay;
  rec.BeginSecond = DownSvrUtils::SecondsOfDay(fileBegin.wHour, fileBegin.wMinute, fileBegin.wSecond);
  rec.EndSecond = rec.BeginSecond + DownSvrUtils::DiffSeconds(fileEnd, fileBegin);
  rec.Channel = static_cast<uint32_t>(row["Channel"].asInt());
  // Lengths up to UINT32_MAX keep their 32 bits in the signed field: 3000000000 is stored as
  // -1294967296. Read it through FileLength64, as UpdateProgress does.
  rec.FileLength = static_cast<int32_t>(static_cast<uint32_t>(length));
  rec.FileType = static_cast<uint32_t>(row["FileType"].asInt());
  task->nPartialDownSize = static_cast<int32_t>(row["PartialDownSize"].asInt64());
  task->tmLoad = xGetLocalTime();
  return true;
}

// Does nothing for a task already held, so a repeated load cannot replace it and lose its error
// counts. Whoever queues a task again must first take it out of m_running, as MoveToStopped does.
void CPartialDownloadManager::AddWaitingTask(const PartialTaskInfo& task) {
  if (m_running.count(task.nTaskID) != 0 || m_waiting.count(task.nTaskID) != 0) return;
  // The new status keeps the row out of the next load. If all three tries fail, the check above
  // still prevents a second entry.
  SetTaskStatus(task.nTaskID, kStatusLoaded, 3);
  m_waiting[task.nTaskID] = task;
}

bool CPartialDownloadManager::SetTaskStatus(uint32_t taskId, int status, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (db_utils::down_file_task::SetStatus(nullptr, static_cast<int>(taskId), status)) return true;
  }
  return false;
}

// The task has already left m_waiting when it arrives here, so each way out must either pass it to
// a running job or queue it again.
void CPartialDownloadManager::StartOneTask() {
  PartialTaskInfo task;
  if (!TakeStartableTask(&task)) return;
  Mark(13100);
  CPartialDownloadJob* job = m_pJobPool != nullptr ? m_pJobPool->Get() : nullptr;
  bool started = false;
  if (job != nullptr) {
    job->SetProgramDir(m_strProgramDir);
    if (job->StartDownload(task)) {
      AddRunningJob(job);
      started = true;
    } else {
      // A start can fail halfway, so whatever it opened is closed before the job goes back to the
      // pool.
      job->StopDownload();
      PutJob(job);
    }
  }
  Mark(13101);
  // Queues the local copy and not the job's, so a failed start does not count as an error of the
  // task.
  if (!started) AddWaitingTask(task);
}

// Takes the first task in the map's order that may start, so one held back by its device or its
// retry pause does not block those behind it.
bool CPartialDownloadManager::TakeStartableTask(PartialTaskInfo* task) {
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
    if (!CanStartTask(it->second)) continue;
    *task = it->second;
    m_waiting.erase(it);
    return true;
  }
  return false;
}

// Only a recorded state of 0 holds a task back; a device without an entry is allowed.
bool CPartialDownloadManager::CanStartTask(const PartialTaskInfo& task) {
  auto state = m_deviceStates.find(task.recFile.DevIDNO());
  if (state != m_deviceStates.end() && state->second == 0) return false;
  // A tick of 0 means no error so far. The 32-bit subtraction stays right when the counter wraps:
  // an error at 4294967000 and a present tick of 200 lie 496 ms apart.
  if (task.nErrorTick != 0 &&
      static_cast<uint32_t>(static_cast<uint32_t>(xGetTickCount64()) - task.nErrorTick) < m_timings.nErrorRetryMs) {
    return false;
  }
  return !CheckTaskDownloadLimit(task);
}

std::map<std::string, int> CPartialDownloadManager::CountJobsPerDevice() {
  std::map<std::string, int> counts;
  for (const auto& entry : m_running) ++counts[entry.second->GetTask().recFile.DevIDNO()];
  return counts;
}

// True means that the task has to wait. The limit per device applies in either mode. After it, a
// mode other than 0 limits the running jobs, and mode 0 limits the devices that have one: with
// nMaxDevice at 3, two busy devices let the task start and three do not.
bool CPartialDownloadManager::CheckTaskDownloadLimit(const PartialTaskInfo& task) {
  DownSvrDownloadSettings settings;
  DownSvrSettingsAccess::LoadDownloadSettings(settings);
  const std::map<std::string, int> perDevice = CountJobsPerDevice();
  CFileLogger* log = GetFileLogger();
  const std::string idno = task.recFile.DevIDNO();
  auto device = perDevice.find(idno);
  if (!m_running.empty() && device != perDevice.end() && device->second >= settings.nFilePreDevice) {
    log->WriteLog(1, "CPartialDownloadManager::CheckDevJobsLimit: [%s]Downloading(%d) >= nMaxCount(%d)", idno.c_str(),
                  device->second, settings.nFilePreDevice);
    return true;
  }
  if (settings.nMode != 0) {
    const int running = static_cast<int>(m_running.size());
    if (running < settings.nMaxFile) return false;
    log->WriteLog(1, "CPartialDownloadManager::CheckTaskDownloadLimit: Downloading(%d) >= nMaxDownloadingFileSession(%d)",
                  running, settings.nMaxFile);
    return true;
  }
  const int devices = static_cast<int>(perDevice.size());
  if (devices < settings.nMaxDevice) return false;
  log->WriteLog(1, "CPartialDownloadManager::CheckTaskDownloadLimit: Downloading(%d) >= nMaxDownloadingDevice(%d)",
                devices, settings.nMaxDevice);
  return true;
}

// Also gets jobs whose range was found complete. These have kEnded set already, and CheckJobs
// takes them out again in the same cycle.
void CPartialDownloadManager::AddRunningJob(CPartialDownloadJob* job) {
  m_running[job->GetTaskID()] = job;
  SetTaskStatus(job->GetTaskID(), kStatusDownloading, 3);
  UpdateProgress(job, true);
}

// An unforced call does nothing within the period and afterwards writes the row only if the length
// has changed. A forced one writes at once, as is needed when a job starts and when it ends.
void CPartialDownloadManager::UpdateProgress(CPartialDownloadJob* job, bool force) {
  const PartialTaskInfo& task = job->GetTask();
  const int64_t now = xGetTickCount64();
  // A reference to the length last seen and the time it was read; a task without an entry gets one
  // of zeros.
  auto& written = m_progressWritten[task.nTaskID];
  // The estimate reads the progress file: not more often than a row may be written.
  if (!force && now - written.second < static_cast<int64_t>(m_timings.nProgressPeriodMs)) return;
  const int64_t length = job->GetDownLength();
  const bool changed = length != written.first;
  // The time moves on even when the length is the same, because it limits how often the estimate
  // is read and not only how often a row is written.
  written = {length, now};
  if (!force && !changed) return;
  db_utils::down_file_task_progress_mem::Upsert(m_hDBLog, static_cast<int>(task.nTaskID), task.recFile.FileLength64(),
                                                length, task.nErrorCount, task.nTimeoutCount);
}

// Ended jobs are stopped, recorded and moved out, while the others are checked for silence. A
// time-out only sets kEnded, so such a job is dealt with in the next cycle.
void CPartialDownloadManager::CheckJobs() {
  if (m_running.empty()) return;
  Mark(13300);
  for (auto it = m_running.begin(); it != m_running.end();) {
    CPartialDownloadJob* job = it->second;
    if (job->HasFlag(CPartialDownloadJob::kEnded)) {
      Mark(13301);
      // Has to come first: it closes playback and converter and sets the stop time, which
      // WriteJobResult then stores.
      job->StopDownload();
      Mark(13302);
      WriteJobResult(job);
      Mark(13303);
      // Taken beforehand, because MoveToStopped erases the entry and leaves its iterator invalid.
      auto next = std::next(it);
      MoveToStopped(it);
      it = next;
      Mark(13304);
      continue;
    }
    Mark(13305);
    if (job->IsIdleTimeout(m_timings.nIdleTimeoutMs)) {
      job->SetIdleTimeout();
    } else {
      UpdateProgress(job, false);
    }
    Mark(13306);
    ++it;
  }
  Mark(13310);
}

// A maximum of 0 or less means no limit; with 3, the third error gives the task up.
bool CPartialDownloadManager::IsGiveUp(int errorCount) {
  const int maxFailed = DownSvrSettingsAccess::GetMaxFailed();
  return maxFailed > 0 && errorCount >= maxFailed;
}

// The order decides when several hold: success comes before giving up, and giving up before a
// cancel. FinishTask keeps the same order, so that file row and task row agree.
int CPartialDownloadManager::JobResultStatus(CPartialDownloadJob* job) {
  if (job->HasFlag(CPartialDownloadJob::kSucceeded)) return kStatusFinished;
  if (IsGiveUp(job->GetTask().nErrorCount)) return kStatusGivenUp;
  if (job->HasFlag(CPartialDownloadJob::kCancelled)) return kStatusCancelled;
  return kStatusFailed;
}

// Runs after each run of a task, even one that is queued again, so a file row may show a failure
// while its task is still being tried.
void CPartialDownloadManager::WriteJobResult(CPartialDownloadJob* job) {
  UpdateProgress(job, true);
  const PartialTaskInfo& task = job->GetTask();
  db_utils::down_file::InsertOrUpdate(m_hDBLog, task.recFile, task.tmLoad, task.tmStop, task.szLocalPath,
                                      JobResultStatus(job), ToDownFileTaskType(kTaskTypePartial),
                                      static_cast<int>(task.nTaskID), task.nErrorCode);
}

// Job and ID are taken from the entry before it is erased. The erase in turn must come before
// AddWaitingTask, which skips a task still found in m_running. The job's copy of the task is
// queued, so its counts and error tick go into the next try.
void CPartialDownloadManager::MoveToStopped(JobMap::iterator running) {
  CPartialDownloadJob* job = running->second;
  const uint32_t taskId = running->first;
  m_running.erase(running);
  m_progressWritten.erase(taskId);
  SetCancelling(taskId, false);
  const PartialTaskInfo& task = job->GetTask();
  if (IsTaskEnded(task)) {
    FinishTask(task);
  } else {
    AddWaitingTask(task);
  }
  // The keep time counts from here. Until it is over the object stays out of the pool and is not
  // used for another task, unless a later run of the same task replaces it.
  job->MarkStopped();
  // A job still kept from an earlier run of the task goes back to the pool now.
  auto earlier = m_stopped.find(taskId);
  if (earlier != m_stopped.end()) {
    PutJob(earlier->second);
    m_stopped.erase(earlier);
  }
  m_stopped[taskId] = job;
}

void CPartialDownloadManager::MoveJobToStopped(CPartialDownloadJob* job) {
  if (job == nullptr) return;
  auto it = m_running.find(job->GetTaskID());
  if (it != m_running.end()) MoveToStopped(it);
}

// Anything else is tried again, such as a playback error below the limit or a second time-out. An
// ended playback without usable output is not repeated.
bool CPartialDownloadManager::IsTaskEnded(const PartialTaskInfo& task) {
  return task.bSucceeded != 0 || task.bCancelled != 0 || task.nErrorCode == kPartialErrNoOutput ||
         IsGiveUp(task.nErrorCount) || task.nTimeoutCount > kMaxTimeouts;
}

void CPartialDownloadManager::FinishTask(const PartialTaskInfo& task) {
  int status = kStatusFailed;
  if (task.bSucceeded != 0) {
    status = kStatusFinished;
  } else if (IsGiveUp(task.nErrorCount)) {
    status = kStatusGivenUp;
  } else if (task.bCancelled != 0) {
    status = kStatusCancelled;
  }
  // Many tries, because a final status that is missed leaves the row as downloading, and a later
  // start of the manager would run the task again.
  SetTaskStatus(task.nTaskID, status, 100);
  if (task.nErrorCode == kPartialErrNoOutput) {
    db_utils::down_file_task_progress_mem::Delete(m_hDBLog, static_cast<int>(task.nTaskID));
  }
}

void CPartialDownloadManager::PutJob(CPartialDownloadJob* job) {
  if (m_pJobPool != nullptr) m_pJobPool->Put(job, kObjPoolTrimIntervalMs);
}

// With all set, at shutdown, the jobs go back whatever their age.
void CPartialDownloadManager::PurgeStoppedJobs(bool all) {
  for (auto it = m_stopped.begin(); it != m_stopped.end();) {
    if (all || it->second->IsStoppedLongerThan(m_timings.nStoppedKeepMs)) {
      PutJob(it->second);
      it = m_stopped.erase(it);
    } else {
      ++it;
    }
  }
}

// Jobs cut off here get no result row and no final status. Their tasks stay marked as downloading
// until ResetTaskStates sets them back to waiting at the next start.
void CPartialDownloadManager::StopAllJobs() {
  for (auto& entry : m_running) {
    entry.second->StopDownload();
    SetCancelling(entry.first, false);
    PutJob(entry.second);
  }
  m_running.clear();
  m_progressWritten.clear();
  PurgeStoppedJobs(true);
}

// The list is built outside the lock, because the lengths are read from progress files. The lock
// covers only the swap, so callers of AppendDownloadStatus hardly wait.
void CPartialDownloadManager::UpdateStatusSnapshot() {
  std::vector<DownRecInfo> snapshot;
  for (const auto& entry : m_running) {
    CPartialDownloadJob* job = entry.second;
    const PartialTaskInfo& task = job->GetTask();
    DownRecInfo rec;
    memset(&rec, 0, sizeof rec);
    // Copies at most size - 1 bytes; the record was zeroed before, so a text that is cut still
    // ends in a zero byte.
    auto copy = [](char* field, size_t size, const std::string& text) {
      memcpy(field, text.data(), std::min(text.size(), size - 1));
    };
    copy(rec.szDevIDNO, sizeof rec.szDevIDNO, task.recFile.DevIDNO());
    copy(rec.szDevFile, sizeof rec.szDevFile, task.recFile.FilePath());
    // The size of the range and not of the whole file, so that it matches dwDownLen, which counts
    // bytes of the range.
    rec.dwFileLen = static_cast<DWORD>(task.nPartialDownSize);
    rec.tmStart = task.tmLoad;
    copy(rec.szLocalFile, sizeof rec.szLocalFile, task.LocalPath());
    rec.dwSpeedKB = job->GetSpeed();
    rec.dwDownLen = static_cast<DWORD>(job->GetDownLength());
    copy(rec.szVehiName, sizeof rec.szVehiName, task.VehiName());
    copy(rec.szDevIP, sizeof rec.szDevIP, task.DevIP());
    snapshot.push_back(rec);
  }
  CAutoLock hold(&m_snapshotLock);
  m_snapshot.swap(snapshot);
}
