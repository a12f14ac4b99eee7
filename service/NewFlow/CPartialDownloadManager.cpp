#include "service/NewFlow/CPartialDownloadManager.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "foundation/CFileLogger.h"
#include "platform/houndkit/houndkit.h"
#include "service/core/DownFileTaskType.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/db_utils_down_plan.h"

namespace {

constexpr int kTaskTypePartial = 1;  // down_file_task.TaskType
constexpr int kStatusWaiting = 0, kStatusFinished = 1, kStatusFailed = 2, kStatusFileGone = 4,
              kStatusGivenUp = 6, kStatusCancelled = 7;

std::string SlashPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

int CountDistinctDevices(const std::vector<DownRecInfo>& list) {
  std::set<std::string> ids;
  for (const DownRecInfo& rec : list)
    ids.emplace(rec.szDevIDNO, strnlen(rec.szDevIDNO, sizeof rec.szDevIDNO));
  return static_cast<int>(ids.size());
}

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

int CPartialDownloadManager::CancelTask(int taskId) {
  CAutoLock hold(&m_cancelLock);
  if (std::find(m_cancelList.begin(), m_cancelList.end(), taskId) != m_cancelList.end()) return 0;
  m_cancelList.push_back(taskId);
  return 1;
}

void CPartialDownloadManager::DoCancelRequests() {
  // The lock stays held over the statements: CancelTask callers wait meanwhile.
  CAutoLock hold(&m_cancelLock);
  while (!m_cancelList.empty()) {
    const int taskId = m_cancelList.front();
    m_cancelList.erase(m_cancelList.begin());
    DoCancelTask(taskId);
  }
}

void CPartialDownloadManager::DoCancelTask(int taskId) {
  if (taskId <= 0) return;
  GetFileLogger()->WriteLog(2, "CPartialDownloadManager::DoCancelTask(%d)", taskId);
  db_utils::down_file_task::SetStatusIfNot(nullptr, taskId, kStatusCancelled, kStatusFinished);
  db_utils::down_file::SetStatusByTaskIfNot(nullptr, ToDownFileTaskType(kTaskTypePartial), taskId, kStatusCancelled,
                                            kStatusFinished);
  db_utils::down_file_task_progress_mem::Delete(nullptr, taskId);
}

bool CPartialDownloadManager::IsTaskCancelling(int taskId) {
  CAutoLock hold(&m_cancellingLock);
  return m_cancelling.count(taskId) != 0;
}

void CPartialDownloadManager::AppendDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list) {
  CAutoLock hold(&m_snapshotLock);
  deviceCount = CountDistinctDevices(list);
}

void CPartialDownloadManager::Execute() {
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\PartialDownloadManager", 43);
  while (!IsTerminated()) {
    DoCancelRequests();
    SleepMs(100);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
}
