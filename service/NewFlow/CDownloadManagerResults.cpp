// Task results of the download manager: the records of platform and whole-file tasks, the
// decision pass over them and the statements that write the results.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/CFileLogger.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/db_utils_down_plan.h"

namespace {

constexpr int32_t kPlatformTask = 2;
constexpr int32_t kWholeFileTask = 3;

// A state is used directly as the shift count, so it must stay below 32. State 3 gives 8.
constexpr uint32_t Bit(int state) { return 1u << state; }

// A bit per file state found, starting from bit 1 (all finished); a finished file adds
// nothing, any other state sets its bit and clears bit 1. Every file is looked at.
uint32_t FileStateMask(const TaskSearchState& record) {
  // A record without files keeps this starting bit and so counts as all finished. Callers that
  // must tell the two apart check the number of files as well. Files in states 1, 1 and 3 give 8:
  // bit 3 is set and bit 1 is cleared.
  uint32_t mask = Bit(1);
  for (const auto& [key, file] : record.fileKeys) {
    if (file.nState == 1) continue;
    mask |= Bit(file.nState);
    mask &= ~Bit(1);
  }
  return mask;
}

// The highest count of any single day, not a sum: days with 2, 5 and 4 failures give 5. Without
// recorded failures it is 0.
int32_t LargestDayFailure(const TaskSearchState& record) {
  uint32_t largest = 0;
  for (const auto& [taskId, days] : record.dayFailures)
    for (const auto& [day, count] : days) largest = std::max(largest, count);
  return static_cast<int32_t>(largest);
}

// Ids of the task type whose flag equals `flag`, joined for an "in (...)" list.
std::string IdList(const CDownloadManager::TaskFlagMap& flags, int32_t taskType, uint8_t flag) {
  std::vector<int32_t> ids;
  for (const auto& [key, value] : flags)
    if (key.first == taskType && value == flag) ids.push_back(key.second);
  return db_utils::JoinIds(ids);
}

}  // namespace

// A task seen for the first time is copied whole. For a known one the stored file states win,
// because results may already have been recorded in them.
void CDownloadManager::MergeTaskRecords(const TaskSearchStateMap& records) {
  xAutoLock hold(&m_recordLock);
  for (const auto& [key, incoming] : records) {
    auto it = m_records.find(key);
    if (it == m_records.end()) {
      m_records.emplace(key, incoming);
      continue;
    }
    TaskSearchState& stored = it->second;
    if (key.first == kPlatformTask) {
      // A platform record takes new search figures only while requests are still to be started, or
      // when a day failed and the search did not succeed as a whole. With 5 of 5 started and no
      // failed day, the incoming record is ignored, its files included.
      const bool replace = stored.nStartedRequests < stored.nTotalRequests ||
                           (LargestDayFailure(stored) > 0 && stored.bAllSucceeded == 0);
      if (!replace) continue;
      stored.bAllSucceeded = incoming.bAllSucceeded;
      stored.bSearchFailed = incoming.bSearchFailed;
      stored.nStartedRequests = incoming.nStartedRequests;
      stored.dayFailures = incoming.dayFailures;
    }
    // emplace leaves a known file's state alone. A new file starts from the default state,
    // whatever state the incoming record carries.
    for (const auto& [fileKey, file] : incoming.fileKeys) stored.fileKeys.emplace(fileKey, TaskFileState{});
  }
}

// A record is erased once its task is decided, so false can also mean that the task is already
// settled.
bool CDownloadManager::HasTaskRecord(int32_t taskType, int32_t taskId) {
  xAutoLock hold(&m_recordLock);
  return m_records.count(std::make_pair(taskType, taskId)) != 0;
}

void CDownloadManager::RecordItemResult(CFileQueueItem* item) {
  if (!xSafeMemoryCheck::IsSafeMemory(item)) return;
  const QueueFileInfo* record = item->GetQueueFileInfo();
  if (record->TaskType != kPlatformTask && record->TaskType != kWholeFileTask) return;
  xAutoLock hold(&m_recordLock);
  auto it = m_records.find(std::make_pair(record->TaskType, record->TaskID));
  // A result that arrives after its task was decided is dropped here and does not revive the
  // record.
  if (it == m_records.end()) return;
  TaskFileState& file = it->second.fileKeys[item->GetCRC()];
  file.nState = static_cast<uint8_t>(item->GetStatus());
  file.nNumber = item->GetFailCount();
  // This runs with m_recordLock held and the pass takes the lock again on the same thread, so the
  // lock must be re-entrant. The pass covers all records, not just this item's.
  UpdateTaskResults();
}

void CDownloadManager::WriteGivenUpItem(CFileQueueItem* item) {
  if (!xSafeMemoryCheck::IsSafeMemory(item)) return;
  const QueueFileInfo* record = item->GetQueueFileInfo();
  TW_HLOG log = GetDBLogHandle();
  if (item->GetStatus() == kQueueGivenUp) {
    db_utils::down_file::SetStatus(log, record->GetDevIDNO().c_str(),
                                   record->GetFilePath().c_str(),
                                   DownSvrUtils::FormatFileRecordTime(record).c_str(),
                                   record->TaskType, record->TaskID, kQueueGivenUp);
    if (record->TaskType == kWholeFileTask)
      db_utils::down_file_task::SetStatus(log, record->TaskID, kQueueGivenUp);
  }
  // The error count is written whatever the item's status, so failures short of giving up are
  // stored too.
  if (record->TaskType == kWholeFileTask)
    db_utils::down_file_task_progress_mem::SetErrorCount(log, record->TaskID, item->GetFailCount());
}

void CDownloadManager::UpdateDownTaskState(TaskFlagMap& cancelled, TaskFlagMap& result,
                                           TaskFlagMap& givenUp) {
  xAutoLock hold(&m_recordLock);
  for (auto it = m_records.begin(); it != m_records.end();) {
    const auto key = it->first;
    const TaskSearchState& record = it->second;
    // A platform task waits until all its requests have started, since later ones may still add
    // files. Whole-file tasks have no such wait.
    if (key.first != kWholeFileTask && record.nStartedRequests < record.nTotalRequests) {
      ++it;
      continue;
    }
    const size_t n = record.fileKeys.size();
    const uint32_t mask = FileStateMask(record);
    const bool allFinished = (mask & Bit(1)) != 0;
    cancelled[key] = (mask & Bit(7)) != 0 ? 1 : 0;
    // Settled means all finished, any file cancelled, or a file in state 2 with none in 0, 3 or 5.
    // States 1 and 2 give mask 4, which is settled; states 2 and 3 give 12, which is not.
    const bool settled = allFinished || (mask & Bit(7)) != 0 ||
                         ((mask & Bit(2)) != 0 && (mask & (Bit(0) | Bit(3) | Bit(5))) == 0);
    bool remove = false;
    if (key.first == kWholeFileTask) {
      // An empty record has the all-finished bit, so without this check a task with no file would
      // be reported as finished.
      if (n > 0) {
        if (allFinished) {
          result[key] = 1;
          remove = true;
        } else if ((mask & Bit(6)) != 0) {
          givenUp[key] = 1;
          remove = true;
        } else if ((mask & Bit(7)) != 0) {
          remove = true;  // status 7 is written once; a re-arm brings a new record
        }
      }
    } else if (key.first == kPlatformTask) {
      // A limit of 0 turns off failing by count. With a limit of 3, a worst day of 2 leaves the
      // task open and 3 fails it.
      const int32_t maxFailed = m_settings.GetMaxFailed();
      const int32_t c = LargestDayFailure(record);
      if (record.bSearchFailed != 0) {
        result[key] = 0;
        GetFileLogger()->WriteLog(
            2, "CDownloadManager::UpdateDownTaskState Set DownTask [TaskID:%d] Failed : SearchFailed",
            key.second);
        // Until its files settle, the record stays and each pass reports the failure again.
        // Without files it is settled at once.
        remove = settled;
      } else if (n == 0) {
        if (c < 1) {
          GetFileLogger()->WriteLog(
              2, "CDownloadManager::UpdateDownTaskState Set DownTask Success [TaskID:%d] nRecFileSize=0",
              key.second);
          result[key] = 1;
          remove = true;
        } else if (maxFailed != 0 && c >= maxFailed) {
          GetFileLogger()->WriteLog(2,
                                    "CDownloadManager::UpdateDownTaskState Set DownTask Failed.01 "
                                    "[TaskID:%d] nMaxSearchFailedCount:%d",
                                    key.second, c);
          result[key] = 0;
          remove = true;
        }
      } else if (settled) {
        // Day failures no longer matter once the search has succeeded as a whole. The files alone
        // then decide: states 1 and 2 are settled but not all finished, so the result is 0.
        if (c <= 0 || record.bAllSucceeded != 0) {
          GetFileLogger()->WriteLog(
              1, "CDownloadManager::UpdateDownTaskState Set DownTask [TaskID:%d] Result[%d][%d][%d]",
              key.second, c, record.bAllSucceeded, allFinished ? 1 : 0);
          result[key] = allFinished ? 1 : 0;
          // Failures below the limit match neither branch, so the record stays and a later merge
          // can bring better search figures.
          remove = true;
        } else if (maxFailed != 0 && c >= maxFailed) {
          GetFileLogger()->WriteLog(2,
                                    "CDownloadManager::UpdateDownTaskState Set DownTask Failed.02 "
                                    "[TaskID:%d] nMaxSearchFailedCount:%d",
                                    key.second, c);
          result[key] = 0;
          remove = true;
        }
      }
    }
    it = remove ? m_records.erase(it) : std::next(it);
  }
}

// The maps are filled first and the statements are built from them afterwards. Result flag 0
// becomes task status 2, and an empty id list writes nothing.
void CDownloadManager::UpdateTaskResults() {
  TaskFlagMap cancelled, result, givenUp;
  UpdateDownTaskState(cancelled, result, givenUp);
  TW_HLOG log = GetDBLogHandle();
  std::string ids = IdList(result, kPlatformTask, 1);
  if (!ids.empty()) db_utils::down_task::SetStatusByIds(log, ids.c_str(), 1);
  ids = IdList(result, kPlatformTask, 0);
  if (!ids.empty()) db_utils::down_task::SetStatusByIds(log, ids.c_str(), 2);
  ids = IdList(result, kWholeFileTask, 1);
  if (!ids.empty()) {
    db_utils::down_file_task::SetStatusByIds(log, ids.c_str(), 1);
    db_utils::down_file_task_progress_mem::SetFinished(log, ids.c_str());
  }
  ids = IdList(result, kWholeFileTask, 0);
  if (!ids.empty()) db_utils::down_file_task::SetStatusByIds(log, ids.c_str(), 2);
  ids = IdList(givenUp, kWholeFileTask, 1);
  if (!ids.empty()) db_utils::down_file_task::SetStatusByIds(log, ids.c_str(), 6);
  // Written after status 6, so a task flagged both given up and cancelled gets the cancel last.
  // Cancel flags of platform tasks are not written here.
  ids = IdList(cancelled, kWholeFileTask, 1);
  if (!ids.empty()) db_utils::down_file_task::SetStatusByIds(log, ids.c_str(), 7);
  // These last two statements run on every call, even when no task was decided.
  db_utils::down_file::SetStatusOfDownloaded(log);
  db_utils::down_file::SetError(log, 0, 1);
}
