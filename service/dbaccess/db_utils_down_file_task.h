// Statements of the download file tasks (down_file_task) and their progress rows
// (down_file_task_progress_mem). w is a statement writer or null (run at once).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "platform/tablewell/tablewell.h"
#include "platform/netwire/RecFileInfo.h"

namespace db_utils {

// "CALL Proc_CheckDownFileProgressMemory_Table()" (MySQL) or its exec form.
bool CheckDownFileProgressMemoryTable(TW_HLOG w);

// True when the text is decimal IDs separated by commas, the form of every "in (...)" list.
bool IsIdList(const char* ids);

namespace down_file_task {

bool GetTaskInfo(int taskId, Json::Value& row);
bool GetOwnTaskInfo(int taskId);
// filePath is escaped by the caller; type 0 ignores the range, other types need both texts.
bool GetTaskByFile(int taskType, const char* devIdno, const char* filePath,
                   const char* rangeBegin, const char* rangeEnd, Json::Value& row);
std::string GetOnlineTasksSQL(int taskType);
bool GetOnlineTasks(int taskType, Json::Value& rows);
bool GetOnlineTasksByStatus(int taskType, int status, Json::Value& rows);
bool ResetTasksWithoutFiles(TW_HLOG w, int taskType);
bool SetStatus(TW_HLOG w, int taskId, int status);
bool SetStatusIfNot(TW_HLOG w, int taskId, int status, int unlessStatus);
// An empty list runs nothing and answers false.
bool SetStatusByIds(TW_HLOG w, const char* ids, int status);
bool ResetStatus(TW_HLOG w, int taskType, int fromStatus, int toStatus);
// False only when DownFileTaskReservedDays is below 1.
bool DeleteExpiredTask(TW_HLOG w, int taskType);
bool DeleteExpiredTask(TW_HLOG w, int taskType, int reservedDays);
// Runs at once; true with the new ID.
bool Insert(int taskType, int userId, const char* remark, const char* rangeBegin,
            const char* rangeEnd, const RecFileInfo& info, int& taskId);

}  // namespace down_file_task

namespace down_file_task_progress_mem {

std::string GetOwnTaskFilter();
bool SetErrorCount(TW_HLOG w, int taskId, int count);
bool SetTimeoutCount(TW_HLOG w, int taskId, int count);
bool SetFinished(TW_HLOG w, const char* ids);
bool Delete(TW_HLOG w, int taskId);
bool GetMaxTaskID(int& maxTaskId);
bool GetProgress(int taskId, Json::Value& row);
// Lengths are 64-bit; an existing row keeps FileLength and every count passed as 0 or less.
bool Upsert(TW_HLOG w, int taskId, int64_t fileLength, int64_t downLength, int errorCount,
            int timeoutCount);
bool DeleteExpired(TW_HLOG w);
bool DeleteExpired(TW_HLOG w, int maxFailed);

}  // namespace down_file_task_progress_mem

}  // namespace db_utils
