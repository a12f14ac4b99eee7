#include "service/NewFlow/CDownloadManager.h"

#include <json/json.h>

#include <algorithm>
#include <string>

#include "foundation/CFileLogger.h"
#include "foundation/xTick.h"
#include "platform/houndkit/houndkit.h"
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
      m_records.erase(TaskKey(3, taskId));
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
