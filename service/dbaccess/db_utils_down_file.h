// Statements of the downloaded files (down_file), the file queue (down_file_queue) and the
// file progress rows (down_file_progress_mem). w is a statement writer or null (run at once).
#pragma once

#include <json/json.h>

#include <string>

#include "foundation/xDateTime.h"
#include "platform/tablewell/tablewell.h"
#include "platform/win/WinTypes.h"
#include "platform/netwire/RecFileInfo.h"

namespace db_utils {

namespace down_file {

bool GetFileInfo(const char* devIdno, const char* recFile, const char* beginTime, int taskType,
                 int taskId, Json::Value& row);
// localPath is escaped by the caller; taskId 0 and an empty device leave them out.
bool GetByDownSvrPath(const char* localPath, Json::Value& row, int taskId, const char* devIdno);
bool SetStatusOfDownloaded(TW_HLOG w);
bool SetError(TW_HLOG w, int error, int status);
bool SetStatus(TW_HLOG w, const char* devIdno, const char* recFile, const char* beginTime,
               int taskType, int taskId, int status);
bool SetStatusByTask(TW_HLOG w, int taskId, int status);
bool SetStatusByTaskIfNot(TW_HLOG w, int taskType, int taskId, int status, int unlessStatus);
bool InsertOrUpdate(TW_HLOG w, const RecFileInfo& info, const SYSTEMTIME& downStart,
                    const SYSTEMTIME& downEnd, const char* localPath, int status, int taskType,
                    int taskId, int error);
// Finished rows whose local file is gone get status 4 (their file tasks too).
bool CheckMissingFiles(TW_HLOG w);
bool DeleteOrphans(TW_HLOG w, int fileTaskType);

}  // namespace down_file

namespace down_file_queue {

bool GetByCRC(int crc, Json::Value& row);
bool GetByDate(int day, const char* devIdno, Json::Value& rows);
bool DeleteByTask(TW_HLOG w, int taskType, int taskId);
// Rows of days before the same day one month back (clamped to that month's length).
bool DeleteBefore(TW_HLOG w);
bool DeleteBefore(TW_HLOG w, const xDateTime& now);

}  // namespace down_file_queue

namespace down_file_progress_mem {

bool DeleteFinished(TW_HLOG w);
// Rows not updated within 6 s of the database clock; false when the clock cannot be read.
bool DeleteExpired(TW_HLOG w);

}  // namespace down_file_progress_mem

}  // namespace db_utils
