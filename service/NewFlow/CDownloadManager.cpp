#include "service/NewFlow/CDownloadManager.h"

#include <json/json.h>

#include <algorithm>
#include <string>

#include "foundation/CFileLogger.h"
#include "foundation/xTick.h"
#include "platform/houndkit/houndkit.h"
#include "service/NewFlow/CDeviceFileQueue.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/db_utils_down_plan.h"

namespace {

// Task states of down_file_task that AddDownFileTask re-arms.
bool IsRearmable(int status) { return status == 2 || status == 4 || status == 6 || status == 7; }

}  // namespace

void CDownloadManager::SetHasSetSvrWLanAddr() {
  CAutoLock hold(&m_flagLock);
  m_bHasSetSvrWLanAddr = 1;
}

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

int CDownloadManager::AddDownFileTask(int userId, const char* remark, const RecFileInfo& file) {
  if (!db_utils::user_info::Exists(userId)) {
    GetFileLogger()->WriteLog(2, "CDownloadManager::AddDownFileTask Failed : No user(%d) found",
                              userId);
    return 0;
  }
  std::string path = file.FilePath();
  std::replace(path.begin(), path.end(), '\\', '/');
  path = DownSvrUtils::EscapeSqlString(path);
  const std::string devIdno = file.DevIDNO();

  Json::Value row;
  if (db_utils::down_file_task::GetTaskByFile(0, devIdno.c_str(), path.c_str(), nullptr, nullptr,
                                              row)) {
    const int taskId = row.get("ID", 0).asInt();
    const int status = row.get("Status", 0).asInt();
    if (status == 7 && IsTaskJobCancelling(taskId) != 0) {
      GetFileLogger()->WriteLog(2, "CDownloadManager::AddDownFileTask Failed : task(%d) cancelling...",
                                taskId);
      return 0;
    }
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

int CDownloadManager::CancelDownFileTask(int taskId) {
  GetFileLogger()->WriteLog(2, "CDownloadManager::CancelDownFileTask(%d)", taskId);
  CAutoLock hold(&m_cancelLock);
  if (std::find(m_cancelQueue.begin(), m_cancelQueue.end(), taskId) != m_cancelQueue.end())
    return 0;
  m_cancelQueue.push_back(taskId);
  return 1;
}

int CDownloadManager::IsTaskJobCancelling(int taskId) {
  CAutoLock hold(&m_jobLock);
  for (const auto& [job, running] : m_runningJobs)
    if (running.nTaskType == 3 && running.nTaskID == taskId) return running.bCancelled;
  return 0;
}

void CDownloadManager::LoadSettings() { m_settings.LoadDownloadSettings(m_download); }

int32_t CDownloadManager::GetJobLimit() {
  return m_download.nMode != 0 ? m_download.nMaxFile
                               : m_download.nFilePreDevice * m_download.nMaxDevice;
}

bool CDownloadManager::IsJobQueueFull() {
  CAutoLock hold(&m_jobLock);
  return static_cast<int64_t>(m_runningJobs.size()) >= GetJobLimit();
}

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
    if (jobs.nRunning == 0 && now - jobs.nChanged >= m_periods.idleDeviceMs) {
      it = m_devices.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = m_waitingDevices.begin(); it != m_waitingDevices.end(); ++it) {
    if (CFileQueueItem* item = nextFile(*it)) {
      m_waitingDevices.erase(it);
      return item;
    }
  }
  return nullptr;
}

void CDownloadManager::AddDeviceJob(const std::string& devIdno) {
  xAutoLock hold(&m_deviceLock);
  DeviceJobs& jobs = m_devices[devIdno];
  jobs.nRunning += 1;
  jobs.nChanged = xGetTickCount64();
}

int CDownloadManager::ReleaseDeviceJob(const std::string& devIdno) {
  xAutoLock hold(&m_deviceLock);
  auto it = m_devices.find(devIdno);
  if (it == m_devices.end()) return -1;
  if (it->second.nRunning > 0) it->second.nRunning -= 1;
  it->second.nChanged = xGetTickCount64();
  return it->second.nRunning;
}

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

void CDownloadManager::Execute() {
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\DownloadManager", 130);
  int64_t lastReload = 0;
  while (!IsTerminated()) {
    if (lastReload == 0 || xIsTickElapsed(lastReload, uint32_t{10000})) {
      DownSvrDownloadSettings settings;
      m_settings.LoadDownloadSettings(settings);
      lastReload = xGetTickCount64();
    }
    SleepMs(100);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
}
