/*
 * Builds and runs the statements on down_file, down_file_queue and down_file_progress_mem. Selects
 * open a record set at once, while changes go through ExecSQL and are queued when a writer is
 * passed. Updates and deletes on down_file carry a filter for the devices assigned to this server.
 * A task ID in down_file may be negative: some statements match it with its sign, others by
 * absolute value, and the choice decides which rows are hit. CheckMissingFiles compares the rows
 * with the disk and passes a loss on to the file task.
 */
#include "service/dbaccess/db_utils_down_file.h"

#include <sys/stat.h>

#include <cstdlib>

#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "platform/signon/signon.h"
#include "service/core/ServerIdMap.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils.h"
#include "service/dbaccess/db_utils_down_file_task.h"

namespace db_utils {

namespace {

// Escapes without adding quotes; those stand in the format strings. Null counts as an empty text.
std::string Esc(const char* text) { return DownSvrUtils::EscapeSqlString(text ? text : ""); }

// The filter names the outer table, so it fits just statements on down_file without an alias.
std::string FileFilter() { return GetServerFilter("down_file", "DevIDNO"); }

bool PathExists(const std::string& utf8Path) {
  struct stat st;
  // Any stat failure counts as missing, be it an empty path or a folder that may not be searched.
  // A directory counts as present.
  return stat(utf8Path.c_str(), &st) == 0;
}

}  // namespace

namespace down_file {

bool GetFileInfo(const char* devIdno, const char* recFile, const char* beginTime, int taskType,
                 int taskId, Json::Value& row) {
  // The task ID is matched with its sign: a row stored with -12 is not found by 12.
  std::string sql = xFormatA("select * from down_file where DevIDNO='%s' and RecFile='%s' and "
                             "FileBegTime='%s' and TaskType=%d and nTaskID=%d",
                             Esc(devIdno).c_str(), Esc(recFile).c_str(), Esc(beginTime).c_str(),
                             taskType, taskId);
  CDBRecdset rs(nullptr);
  return rs.Open(sql.c_str(), false) && ReadDownFileRow(rs, row);
}

bool GetByDownSvrPath(const char* localPath, Json::Value& row, int taskId, const char* devIdno) {
  std::string sql = xFormatA("select * from down_file where DownSvrPath='%s' and Status=%d and %s",
                             localPath ? localPath : "", 1, FileFilter().c_str());
  // Here 12 finds rows with 12 and with -12. Zero or a negative ID leaves the condition out.
  if (taskId > 0) sql += xFormatA(" and abs(nTaskID)=%d", taskId);
  if (devIdno != nullptr && *devIdno != '\0')
    sql += xFormatA(" and DevIDNO='%s'", Esc(devIdno).c_str());
  CDBRecdset rs(nullptr);
  return rs.Open(sql.c_str(), false) && ReadDownFileRow(rs, row);
}

bool SetStatusOfDownloaded(TW_HLOG w) {
  // Status 1 goes to rows whose progress entry shows as many bytes loaded as the file has. The
  // progress table is matched by absolute value, so a row with task -12 looks for progress of task
  // 12.
  return ExecSQL(w, xFormatA("update down_file set Status=%d where (TaskType=%d or TaskType=%d or "
                             "nTaskID < 0) and exists(select TaskID from "
                             "down_file_task_progress_mem where DownLength=FileLength and "
                             "TaskID=abs(down_file.nTaskID)) and %s",
                             1, 3, 4, FileFilter().c_str()));
}

bool SetError(TW_HLOG w, int error, int status) {
  // Rows that already hold this error are skipped. A NULL in Error does not satisfy <> either, so
  // such rows stay as they are.
  return ExecSQL(w, xFormatA("update down_file set Error=%d where Error<>%d and Status=%d and %s",
                             error, error, status, FileFilter().c_str()));
}

bool SetStatus(TW_HLOG w, const char* devIdno, const char* recFile, const char* beginTime,
               int taskType, int taskId, int status) {
  // Addresses a row by the same five columns as GetFileInfo, again with the signed task ID.
  return ExecSQL(w, xFormatA("update down_file set Status=%d where DevIDNO='%s' and RecFile='%s' "
                             "and FileBegTime='%s' and TaskType=%d and nTaskID=%d and %s",
                             status, Esc(devIdno).c_str(), Esc(recFile).c_str(),
                             Esc(beginTime).c_str(), taskType, taskId, FileFilter().c_str()));
}

bool SetStatusByTask(TW_HLOG w, int taskId, int status) {
  // The parentheses are needed because AND binds tighter than OR: without them, rows of type 3 or
  // 4 would be updated whatever their task or server.
  return ExecSQL(w, xFormatA("update down_file set Status=%d where (TaskType=%d or TaskType=%d or "
                             "nTaskID < 0) and abs(nTaskID)=%d and %s",
                             status, 3, 4, taskId, FileFilter().c_str()));
}

bool SetStatusByTaskIfNot(TW_HLOG w, int taskType, int taskId, int status, int unlessStatus) {
  // Rows already at unlessStatus keep it, so a state that must survive can be named by the caller.
  return ExecSQL(w, xFormatA("update down_file set Status=%d where TaskType=%d and "
                             "abs(nTaskID)=%d and Status<>%d and %s",
                             status, taskType, taskId, unlessStatus, FileFilter().c_str()));
}

bool InsertOrUpdate(TW_HLOG w, const RecFileInfo& info, const SYSTEMTIME& downStart,
                    const SYSTEMTIME& downEnd, const char* localPath, int status, int taskType,
                    int taskId, int error) {
  std::string fileBegin = DownSvrUtils::FormatDateSeconds(info.Year, info.Month, info.Day,
                                                          info.BeginSecond);
  std::string fileEnd = DownSvrUtils::FormatDateSeconds(info.Year, info.Month, info.Day,
                                                        info.EndSecond);
  std::string taskBegin = DownSvrUtils::FormatSystemTime(downStart);
  std::string taskEnd = DownSvrUtils::FormatSystemTime(downEnd);
  int serverId = GetServerIdMap().Get(SIGNON_GetIDNO().c_str());
  // The texts are escaped here because AddColumnText just puts apostrophes around them.
  std::string devIdno = DownSvrUtils::EscapeSqlString(info.DevIDNO());
  std::string recFile = DownSvrUtils::EscapeSqlString(info.FilePath());
  std::string path = Esc(localPath);

  InsertColumnMap columns;
  AddColumnText(columns, "DevIDNO", devIdno.c_str(), true);
  AddColumnText(columns, "RecFile", recFile.c_str(), true);
  AddColumnNumber(columns, "Channel", static_cast<int32_t>(info.Channel));
  AddColumnNumber64(columns, "FileLength", info.FileLength64());
  AddColumnNumber(columns, "FileType", static_cast<int32_t>(info.FileType));
  AddColumnNumber(columns, "FileAttr", 2);
  AddColumnText(columns, "FileBegTime", fileBegin.c_str(), true);
  AddColumnText(columns, "FileEndTime", fileEnd.c_str(), true);
  AddColumnText(columns, "TaskBegTime", taskBegin.c_str(), true);
  AddColumnText(columns, "TaskEndTime", taskEnd.c_str(), true);
  AddColumnNumber(columns, "DownSvrID", serverId);
  AddColumnText(columns, "DownSvrPath", path.c_str(), true);
  AddColumnNumber(columns, "Status", status);
  AddColumnNumber(columns, "Error", error);
  AddColumnNumber(columns, "AlarmType", static_cast<int32_t>(info.AlarmInfo));
  AddColumnNumber(columns, "nTaskID", taskId);
  AddColumnNumber(columns, "TaskType", taskType);
  std::string names, values;
  JoinColumns(columns, names, values);
  // When the key exists, just the end time, status and error change; path, length and start time
  // stay as first inserted. The clause is MySQL syntax.
  return ExecSQL(w, xFormatA("insert into down_file(%s) values(%s) on duplicate key update "
                             "TaskEndTime='%s',Status=%d,Error=%d",
                             names.c_str(), values.c_str(), taskEnd.c_str(), status, error));
}

bool CheckMissingFiles(TW_HLOG w) {
  std::string sql = xFormatA("select * from down_file where Status=%d and %s", 1,
                             FileFilter().c_str());
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql.c_str(), false)) return false;
  int missing = 0;
  // MoveNext stands in the loop header so that the continue below still advances to the next row.
  for (; !rs.IsEOF(); rs.MoveNext(1)) {
    int taskType = rs.GetLong("TaskType");
    int taskId = rs.GetLong("nTaskID");
    std::string devIdno = rs.GetString("DevIDNO");
    std::string recFile = rs.GetString("RecFile");
    std::string begin = rs.GetString("FileBegTime");
    std::string path = rs.GetString("DownSvrPath");
    if (PathExists(path)) continue;
    // The row is addressed by its own, signed task ID; the file task by its absolute value.
    SetStatus(w, devIdno.c_str(), recFile.c_str(), begin.c_str(), taskType, taskId, 4);
    ++missing;
    // Types 3 and 4 are the ones DeleteOrphans ties to down_file_task. A row with task -12 sets
    // status 4 on file task 12.
    if (taskType == 3 || taskType == 4) down_file_task::SetStatus(w, std::abs(taskId), 4);
  }
  // True reports that a file was missing. False covers both a failed select and a full set of
  // files, and failed updates do not show in the result.
  return missing > 0;
}

bool DeleteOrphans(TW_HLOG w, int fileTaskType) {
  // 0 gives type 3 and 1 gives type 4; other values give 0 and so address rows whose TaskType is
  // 0.
  int type = fileTaskType == 0 ? 3 : fileTaskType == 1 ? 4 : 0;
  // An orphan is a row whose absolute task ID has no file task. If this delete is refused, the
  // queue is left alone.
  if (!ExecSQL(w, xFormatA("delete from down_file where TaskType=%d and not exists(select ID from "
                           "down_file_task where ID=abs(down_file.nTaskID)) and %s",
                           type, FileFilter().c_str())))
    return false;
  // MySQL can refuse to compare columns of different collations, so the filter names the one to
  // use.
  return ExecSQL(w, xFormatA("delete from down_file_queue where TaskType=%d and not exists(select "
                             "ID from down_file_task where ID=abs(down_file_queue.nTaskID)) and %s",
                             type,
                             GetServerFilter("down_file_queue", "DevIDNO",
                                             "COLLATE utf8_unicode_ci").c_str()));
}

}  // namespace down_file

namespace down_file_queue {

// The number is written signed, so a checksum with its top bit set is searched for as a negative
// value.
bool GetByCRC(int crc, Json::Value& row) {
  CDBRecdset rs(nullptr);
  return rs.Open(xFormatA("select * from down_file_queue where nCRC=%d", crc).c_str(), false) &&
         ReadDownFileQueueRow(rs, row);
}

bool GetByDate(int day, const char* devIdno, Json::Value& rows) {
  // The day is a number of the form DeleteBefore builds, such as 20240307.
  std::string sql = xFormatA("select * from down_file_queue where nDatetime=%d and DevIDNO='%s'",
                             day, Esc(devIdno).c_str());
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql.c_str(), false)) return false;
  int count = 0;
  for (; !rs.IsEOF(); rs.MoveNext(1)) {
    Json::Value row;
    if (ReadDownFileQueueRow(rs, row)) {
      rows.append(row);
      ++count;
    }
  }
  return count > 0;
}

bool DeleteByTask(TW_HLOG w, int taskType, int taskId) {
  // Carries no server filter, so the task's queue rows go whichever server their device belongs
  // to.
  return ExecSQL(w, xFormatA("delete from down_file_queue where TaskType=%d and nTaskID=%d",
                             taskType, taskId));
}

bool DeleteBefore(TW_HLOG w) { return DeleteBefore(w, xDateTime::Now()); }

bool DeleteBefore(TW_HLOG w, const xDateTime& now) {
  xDateTime back = xDateTime::AddMonths(now, -1);
  // Month and day get two digits each, so numeric order is date order. For 7 March 2024 the limit
  // is 20240207, and rows of that day stay because the comparison is strict.
  int day = back.GetYear() * 10000 + back.GetMonth() * 100 + back.GetDay();
  return ExecSQL(w, xFormatA("delete from down_file_queue where nDatetime < %d", day));
}

}  // namespace down_file_queue

namespace down_file_progress_mem {

bool DeleteFinished(TW_HLOG w) {
  // The <= also removes rows where both lengths are 0 or where more was loaded than the file
  // length says.
  return ExecSQL(w, "DELETE FROM down_file_progress_mem WHERE FileLength <= DownLength");
}

bool DeleteExpired(TW_HLOG w) {
  // The age is measured against the database's clock, not this machine's, so a difference between
  // the two does not shift the limit.
  std::string sql = xFormatA(TABLEWELL_GetDBType() == 1 ? "SELECT CURRENT_TIMESTAMP AS %s"
                                                        : "SELECT GETDATE() AS %s",
                             "DBSysTime");
  SYSTEMTIME clock{};
  {
    // The inner block ends the record set before the delete is issued.
    CDBRecdset rs(nullptr);
    // The checks run left to right: the column is read only from an open set with a row. Any
    // failure stops here, before a zeroed clock could become the limit.
    if (!rs.Open(sql.c_str(), false) || rs.IsEOF() || !rs.GetDateTime("DBSysTime", &clock)) {
      GetFileLogger()->WriteLog(2, "db_utils::down_file_progress_mem::DeleteExpired: Failed to "
                                "Exec SQL.01: %s", sql.c_str());
      return false;
    }
  }
  // With a database time of 12:00:10 the limit is 12:00:04; a row stamped exactly then stays.
  xDateTime cutOff = xDateTime::AddSeconds(xDateTime(clock), -6);
  return ExecSQL(w, xFormatA("DELETE FROM down_file_progress_mem WHERE updatetime < '%s'",
                             xDateTime::FormatA("yyyy-mm-dd hh:mi:ss", cutOff).c_str()));
}

}  // namespace down_file_progress_mem

}  // namespace db_utils
