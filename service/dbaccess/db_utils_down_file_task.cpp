/*
 * Builds and runs the SQL for download file tasks and their progress rows, with text values
 * escaped and number lists checked before they enter a statement. Changes to down_file_task rows
 * carry the server filter from TaskFilter, and the setters for progress rows reach the same
 * restriction through a subquery on the task table. Some reads by ID leave that filter out, so
 * finding a row does not prove that this server may change it. A task starts in Insert with status
 * 0, moves through the status setters and ends in DeleteExpiredTask, which clears the dependent
 * tables before the task. Progress rows are written by Upsert and swept by DeleteExpired.
 */
#include "service/dbaccess/db_utils_down_file_task.h"

#include <ctime>

#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "platform/signon/signon.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils.h"

namespace db_utils {

namespace {

// Null becomes empty text, so callers can pass optional C strings straight through.
std::string Esc(const char* text) { return DownSvrUtils::EscapeSqlString(text ? text : ""); }

// Null and empty count alike as not given, which lets Insert leave optional columns out and
// GetTaskByFile refuse a missing range.
bool Given(const char* text) { return text != nullptr && *text != '\0'; }

// The filter names down_file_task unaliased, so the statement or subquery using it must select
// from the table under that name.
std::string TaskFilter() { return GetServerFilter("down_file_task", "DevIDNO"); }

// The file-level task type of down_file, down_file_queue and down_file_progress_mem.
int FileTaskType(int taskType) { return taskType == 0 ? 3 : taskType == 1 ? 4 : 0; }

}  // namespace

// Scans once, with digit telling whether the current entry has a digit yet. For "12,-3" the 2 sets
// it, the comma clears it, the minus is accepted because a comma precedes it and a digit follows,
// and the 3 sets it again, giving true. "1,,2", "1,", "1-2" and "1, 2" all give false. The size of
// the numbers is not checked.
bool IsIdList(const char* ids) {
  if (!Given(ids)) return false;
  bool digit = false;
  for (const char* p = ids; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      // p[-1] in the next test is read only when p is past the start, because p == ids is tried
      // first.
      digit = true;
    } else if (*p == '-' && (p == ids || p[-1] == ',') && p[1] >= '0' && p[1] <= '9') {
      continue;
    } else if (*p == ',' && digit && p[1] != '\0') {
      // Clearing the flag makes the next entry supply its own digit, so two commas in a row fail.
      digit = false;
    } else {
      return false;
    }
  }
  // Still false if the last entry never got a digit.
  return digit;
}

bool CheckDownFileProgressMemoryTable(TW_HLOG w) {
  return ExecSQL(w, TABLEWELL_GetDBType() == 1 ? "CALL Proc_CheckDownFileProgressMemory_Table()"
                                               : "exec Proc_CheckDownFileProgressMemory_Table");
}

namespace down_file_task {

// Looks the task up by ID alone, so it also finds tasks of devices that the server filter would
// exclude; GetOwnTaskInfo is the filtered test.
bool GetTaskInfo(int taskId, Json::Value& row) {
  return QueryDownFileTask(xFormatA("select * from down_file_task where ID=%d", taskId).c_str(),
                           row);
}

// Answers whether the task exists and passes the server filter. A failed query gives false too,
// the same as no such task.
bool GetOwnTaskInfo(int taskId) {
  std::string sql = xFormatA("select * from down_file_task where ID=%d and %s", taskId,
                             TaskFilter().c_str());
  CDBRecdset rs(nullptr);
  return rs.Open(sql.c_str(), false) && !rs.IsEOF();
}

// Finds a task by device, path and type. Insert stores paths with forward slashes, so filePath has
// to use them as well or a stored task is not matched.
bool GetTaskByFile(int taskType, const char* devIdno, const char* filePath,
                   const char* rangeBegin, const char* rangeEnd, Json::Value& row) {
  std::string sql;
  if (taskType == 0) {
    // The path goes in as received, because escaping it a second time would change the text being
    // compared, while the device is escaped here. The collation makes the path comparison ignore
    // case.
    sql = xFormatA("select * from down_file_task where DevIDNO='%s' and FilePath='%s' COLLATE "
                   "utf8_unicode_ci and TaskType=%d",
                   Esc(devIdno).c_str(), filePath ? filePath : "", taskType);
  } else {
    // Without both ends the comparison would run against empty text, so the search stops before
    // any query.
    if (!Given(rangeBegin) || !Given(rangeEnd)) return false;
    sql = xFormatA("select * from down_file_task where DevIDNO='%s' and FilePath='%s' COLLATE "
                   "utf8_unicode_ci and TaskType=%d and PartialDownBeginTime='%s' and "
                   "PartialDownEndTime='%s'",
                   Esc(devIdno).c_str(), filePath ? filePath : "", taskType,
                   Esc(rangeBegin).c_str(), Esc(rangeEnd).c_str());
  }
  return QueryDownFileTask(sql.c_str(), row);
}

// Selects tasks of devices that are assigned to this server and online, and whose GPSTime has
// reached the end of the file. PartialDownSize scales the file length by the share of time
// requested: 1,000,000 bytes over 1000 s with a range of 100 s gives 100,000. The text ends inside
// its where clause, so callers can append further "and" conditions.
std::string GetOnlineTasksSQL(int taskType) {
  return xFormatA(
      "select dft.*,act.Name,ds1.IP,((dft.FileLength * (UNIX_TIMESTAMP(dft.PartialDownEndTime) - "
      "UNIX_TIMESTAMP(dft.PartialDownBeginTime))) / (UNIX_TIMESTAMP(dft.FileEndTime) - "
      "UNIX_TIMESTAMP(dft.FileBeginTime))) as PartialDownSize from down_file_task as dft, "
      "account as act, %s as ds1 where dft.TaskType=%d and dft.DevIDNO=ds1.DevIDNO and "
      "ds1.GPSTime>=dft.FileEndTime and dft.DevIDNO=act.account and dft.DevIDNO in (select "
      "dds.DevIDNO from down_dev_assignment as dds join %s as ds2 on dds.DevIDNO=ds2.DevIDNO "
      "where SvrIDNO='%s' and ds2.Online=1)",
      "dev_status_mem", taskType, "dev_status_mem", Esc(SIGNON_GetIDNO().c_str()).c_str());
}

bool GetOnlineTasks(int taskType, Json::Value& rows) {
  return QueryDownFileTasks(GetOnlineTasksSQL(taskType).c_str(), rows);
}

// Relies on GetOnlineTasksSQL ending in an open where clause; a group or order clause added there
// would break this appended condition.
bool GetOnlineTasksByStatus(int taskType, int status, Json::Value& rows) {
  std::string sql = GetOnlineTasksSQL(taskType) + xFormatA(" and Status=%d", status);
  return QueryDownFileTasks(sql.c_str(), rows);
}

// Puts tasks of status 1 back to 0 when no down_file row refers to them. File rows may hold the
// task ID negated, so abs() lets a row with nTaskID -57 count as a file of task 57.
bool ResetTasksWithoutFiles(TW_HLOG w, int taskType) {
  return ExecSQL(w, xFormatA("update down_file_task set Status=%d where Status=%d and "
                             "TaskType=%d and not exists(select nTaskID from down_file where "
                             "abs(nTaskID)=down_file_task.ID) and %s",
                             0, 1, taskType, TaskFilter().c_str()));
}

bool SetStatus(TW_HLOG w, int taskId, int status) {
  return ExecSQL(w, xFormatA("update down_file_task set status=%d where ID=%d and %s", status,
                             taskId, TaskFilter().c_str()));
}

// The test on the present status is part of the update itself, so no other writer can change the
// status between a check and the write.
bool SetStatusIfNot(TW_HLOG w, int taskId, int status, int unlessStatus) {
  return ExecSQL(w, xFormatA("update down_file_task set status=%d where ID=%d and status<>%d "
                             "and %s",
                             status, taskId, unlessStatus, TaskFilter().c_str()));
}

// The list enters the statement unquoted, so its form is checked first, and one bad entry rejects
// the whole list rather than updating part of it.
bool SetStatusByIds(TW_HLOG w, const char* ids, int status) {
  if (!Given(ids)) return false;
  if (!IsIdList(ids)) {
    GetFileLogger()->WriteLog(2, "db_utils::down_file_task::SetStatusByIds: bad ID list(%s)", ids);
    return false;
  }
  return ExecSQL(w, xFormatA("update down_file_task set Status=%d where ID in (%s) and %s",
                             status, ids, TaskFilter().c_str()));
}

// Moves the tasks of one type from one status to another in a single statement; tasks in other
// statuses stay as they are.
bool ResetStatus(TW_HLOG w, int taskType, int fromStatus, int toStatus) {
  return ExecSQL(w, xFormatA("update down_file_task set status=%d where TaskType=%d and "
                             "status=%d and %s",
                             toStatus, taskType, fromStatus, TaskFilter().c_str()));
}

bool DeleteExpiredTask(TW_HLOG w, int taskType) {
  return DeleteExpiredTask(w, taskType, DownSvrSettingsAccess::GetDownFileTaskReservedDays());
}

// Removes tasks whose UpdateTime is older than the reserved days, together with their file, queue
// and progress rows. Results of the single statements are not collected, so true means that they
// were issued, not that each one succeeded.
bool DeleteExpiredTask(TW_HLOG w, int taskType, int reservedDays) {
  // With 0 days the cutoff would be the present moment and nearly all tasks of the type would
  // match; a negative number would move it into the future.
  if (reservedDays < 1) {
    GetFileLogger()->WriteLog(2, "db_utils::down_file_task::DeleteExpiredTask: TaskReservedDays=%d",
                              reservedDays);
    return false;
  }
  // One condition serves both the subselect and the final delete, so the dependent rows and the
  // tasks are chosen by the same rule.
  std::string cond = xFormatA("UpdateTime < date_sub(now(),interval %d day) and TaskType=%d and %s",
                              reservedDays, taskType, TaskFilter().c_str());
  std::string select = xFormatA("select ID from down_file_task where %s", cond.c_str());
  // Task type 0 is stored as 3 in the file tables and type 1 as 4. For task 57 of type 0 this
  // removes file rows of type 3 with ID 57 and rows of whatever type with ID -57. A row of type 1
  // with ID 57 stays, since type 1 numbers refer to down_plan, whose IDs can coincide with task
  // IDs.
  int fileType = FileTaskType(taskType);
  // The task rows go last: the statements before select through them.
  ExecSQL(w, xFormatA("delete from down_file where (TaskType=%d or nTaskID < 0) and "
                      "abs(nTaskID) in(%s)",
                      fileType, select.c_str()));
  ExecSQL(w, xFormatA("delete from down_file_queue where (TaskType=%d or nTaskID < 0) and "
                      "abs(nTaskID) in(%s)",
                      fileType, select.c_str()));
  // The same choice as above, but this table calls the column TaskID.
  ExecSQL(w, xFormatA("delete from down_file_progress_mem where (TaskType=%d or TaskID < 0) and "
                      "abs(TaskID) in(%s)",
                      fileType, select.c_str()));
  // These rows hold the plain task ID, so neither a type test nor abs() is needed.
  ExecSQL(w, xFormatA("delete from down_file_task_progress_mem where TaskID in(%s)",
                      select.c_str()));
  ExecSQL(w, xFormatA("delete from down_file_task where %s", cond.c_str()));
  return true;
}

// Creates a task with status 0 from a device's file record, then reads back the generated ID.
// taskId is written only on success.
bool Insert(int taskType, int userId, const char* remark, const char* rangeBegin,
            const char* rangeEnd, const RecFileInfo& info, int& taskId) {
  std::string path = info.FilePath();
  // Slashes are changed before escaping; done afterwards, the loop would also rewrite backslashes
  // added by the escaping.
  for (char& c : path)
    if (c == '\\') c = '/';
  path = DownSvrUtils::EscapeSqlString(path);
  std::string devIdno = DownSvrUtils::EscapeSqlString(info.DevIDNO());
  std::string begin = DownSvrUtils::FormatDateSeconds(info.Year, info.Month, info.Day,
                                                      info.BeginSecond);
  // The end is built on the same date as the begin; only the second differs.
  std::string end = DownSvrUtils::FormatDateSeconds(info.Year, info.Month, info.Day,
                                                    info.EndSecond);
  // UpdateTime comes from this server's clock while CreateTime comes from the database.
  // DeleteExpiredTask compares UpdateTime with the database's now(), so the two clocks and time
  // zones need to agree.
  std::string updateTime = DownSvrUtils::FormatTimeT(time(nullptr));

  InsertColumnMap columns;
  AddColumnNumber(columns, "UserID", userId);
  AddColumnText(columns, "DevIDNO", devIdno.c_str(), true);
  AddColumnNumber(columns, "Channel", static_cast<int32_t>(info.Channel));
  AddColumnNumber(columns, "ChannelMask", static_cast<int32_t>(info.ChannelMask));
  AddColumnNumber(columns, "IsRecording", static_cast<int8_t>(info.IsRecording));
  AddColumnText(columns, "FilePath", path.c_str(), true);
  AddColumnNumber64(columns, "FileLength", info.FileLength64());
  AddColumnNumber(columns, "FileOffset", static_cast<int32_t>(info.FileOffset));
  AddColumnNumber(columns, "FileType", static_cast<int32_t>(info.FileType));
  AddColumnText(columns, "FileBeginTime", begin.c_str(), true);
  AddColumnText(columns, "FileEndTime", end.c_str(), true);
  AddColumnNumber(columns, "AlarmInfo", static_cast<int32_t>(info.AlarmInfo));
  AddColumnNumber(columns, "Location", static_cast<int32_t>(info.Location));
  AddColumnNumber(columns, "SrvID", static_cast<int32_t>(info.SrvID));
  AddColumnNumber(columns, "Status", 0);
  // The false flag passes now() as an expression; quoted, it would be plain text instead of the
  // database time.
  AddColumnText(columns, "CreateTime", "now()", false);
  AddColumnText(columns, "UpdateTime", updateTime.c_str(), true);
  AddColumnNumber(columns, "TaskType", taskType);
  // Columns not given are left out of the insert, so the table's defaults apply to them.
  if (Given(remark)) AddColumnText(columns, "Remark", Esc(remark).c_str(), true);
  if (Given(rangeBegin))
    AddColumnText(columns, "PartialDownBeginTime", Esc(rangeBegin).c_str(), true);
  if (Given(rangeEnd)) AddColumnText(columns, "PartialDownEndTime", Esc(rangeEnd).c_str(), true);

  std::string names, values;
  JoinColumns(columns, names, values);
  std::string sql = xFormatA("insert into down_file_task(%s) values(%s)", names.c_str(),
                             values.c_str());
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql.c_str(), false)) {
    GetFileLogger()->WriteLog(2, "db_utils::down_file::Insert: failed(%s)", sql.c_str());
    return false;
  }
  rs.Close();
  const char* idQuery = "select last_insert_id() as ID";  // same connection as the insert
  // If reading the ID fails, the caller gets false although the task row has already been
  // inserted.
  if (!rs.Open(idQuery, false) || rs.IsEOF()) {
    GetFileLogger()->WriteLog(2, "db_utils::down_file::Insert: failed(%s)", idQuery);
    return false;
  }
  taskId = rs.GetLong("ID");
  return true;
}

}  // namespace down_file_task

namespace down_file_task_progress_mem {

// Yields the row's own TaskID when its task passes the server filter and NULL otherwise, so
// "TaskID=" in front of it is true only for own tasks. It refers to the outer table by full name,
// so the outer statement must not alias down_file_task_progress_mem.
std::string GetOwnTaskFilter() {
  return xFormatA("(select ID from down_file_task where ID=down_file_task_progress_mem.TaskID "
                  "and %s)",
                  TaskFilter().c_str());
}

// Stores the count as given, including 0, which Upsert does not write to an existing row.
bool SetErrorCount(TW_HLOG w, int taskId, int count) {
  return ExecSQL(w, xFormatA("update down_file_task_progress_mem set ErrorCount=%d where "
                             "TaskID=%d and TaskID=%s",
                             count, taskId, GetOwnTaskFilter().c_str()));
}

bool SetTimeoutCount(TW_HLOG w, int taskId, int count) {
  return ExecSQL(w, xFormatA("update down_file_task_progress_mem set TimeoutCount=%d where "
                             "TaskID=%d and TaskID=%s",
                             count, taskId, GetOwnTaskFilter().c_str()));
}

// Marks progress as complete by copying the full length into the downloaded length; the error and
// timeout counts stay.
bool SetFinished(TW_HLOG w, const char* ids) {
  if (!Given(ids)) return false;
  if (!IsIdList(ids)) {
    GetFileLogger()->WriteLog(2, "db_utils::down_file_task_progress_mem::SetFinished: bad ID "
                              "list(%s)", ids);
    return false;
  }
  return ExecSQL(w, xFormatA("update down_file_task_progress_mem set DownLength=FileLength where "
                             "TaskID in (%s) and TaskID=%s",
                             ids, GetOwnTaskFilter().c_str()));
}

bool Delete(TW_HLOG w, int taskId) {
  return ExecSQL(w, xFormatA("delete from down_file_task_progress_mem where TaskID=%d and "
                             "TaskID=%s",
                             taskId, GetOwnTaskFilter().c_str()));
}

// max() returns one row even when nothing matches, holding NULL then, so true does not prove that
// a progress row exists.
bool GetMaxTaskID(int& maxTaskId) {
  std::string sql = xFormatA("select max(TaskID) as maxTaskID from down_file_task_progress_mem "
                             "where TaskID=%s",
                             GetOwnTaskFilter().c_str());
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql.c_str(), false) || rs.IsEOF()) return false;
  maxTaskId = rs.GetLong("maxTaskID");
  return true;
}

// Reads without the owner filter; false covers a failed query as well as a missing row.
bool GetProgress(int taskId, Json::Value& row) {
  std::string sql = xFormatA("select * from down_file_task_progress_mem where TaskID=%d", taskId);
  CDBRecdset rs(nullptr);
  return rs.Open(sql.c_str(), false) && ReadTaskProgressRow(rs, row);
}

// A new row takes all values as passed. For an existing row with ErrorCount 3, a call with
// downLength 5000 and errorCount 0 sets DownLength to 5000 and leaves ErrorCount at 3. Telling new
// from existing rests on a unique key of the table.
bool Upsert(TW_HLOG w, int taskId, int64_t fileLength, int64_t downLength, int errorCount,
            int timeoutCount) {
  std::string sql = xFormatA(
      "INSERT INTO down_file_task_progress_mem(TaskID,FileLength,DownLength,ErrorCount,"
      "TimeoutCount,CreateTime,UpdateTime) VALUES(%d,%lld,%lld,%d,%d,now(),CURRENT_TIMESTAMP()) "
      "ON DUPLICATE KEY UPDATE UpdateTime=CURRENT_TIMESTAMP()",
      taskId, static_cast<long long>(fileLength), static_cast<long long>(downLength), errorCount,
      timeoutCount);
  // UpdateTime is always set first, so each optional part can start with a comma. To bring a count
  // back to 0, use SetErrorCount or SetTimeoutCount.
  if (downLength > 0) sql += xFormatA(",DownLength=%lld", static_cast<long long>(downLength));
  if (errorCount > 0) sql += xFormatA(",ErrorCount=%d", errorCount);
  if (timeoutCount > 0) sql += xFormatA(",TimeoutCount=%d", timeoutCount);
  return ExecSQL(w, sql);
}

bool DeleteExpired(TW_HLOG w) { return DeleteExpired(w, DownSvrSettingsAccess::GetMaxFailed()); }

// Sweeps progress rows in up to four steps: too many errors, a file of status 1, file and task
// both of status 7, and no task left. Only the result of the last step is returned.
bool DeleteExpired(TW_HLOG w, int maxFailed) {
  // A limit of 0 would match any row with a non-negative error count, so the step is skipped.
  // DATEDIFF compares calendar dates, so a row created at 23:59 qualifies one minute later, while
  // one created at 00:01 stays for the rest of that day.
  if (maxFailed > 0) {
    ExecSQL(w, xFormatA("DELETE FROM down_file_task_progress_mem WHERE ErrorCount >= %d AND "
                        "DATEDIFF(NOW(), CreateTime) > 0",
                        maxFailed));
  }
  // Types 3 and 4 are the file types that FileTaskType gives for tasks; negated IDs count whatever
  // their type. This step has no server filter.
  ExecSQL(w, xFormatA("DELETE FROM down_file_task_progress_mem WHERE EXISTS(SELECT nTaskID FROM "
                      "down_file WHERE Status=%d AND (TaskType=%d or TaskType=%d or nTaskID < 0) "
                      "and abs(nTaskID)=down_file_task_progress_mem.TaskID)",
                      1, 3, 4));
  // Here the file and its task must both have status 7 and both pass the server filter; a file of
  // status 7 alone leaves the progress row in place.
  ExecSQL(w, xFormatA("DELETE FROM down_file_task_progress_mem WHERE EXISTS(SELECT nTaskID FROM "
                      "down_file WHERE Status=%d AND (TaskType=%d or TaskType=%d or nTaskID < 0) "
                      "and abs(nTaskID)=down_file_task_progress_mem.TaskID and %s) AND "
                      "EXISTS(SELECT ID FROM down_file_task WHERE Status=%d AND "
                      "ID=down_file_task_progress_mem.TaskID and %s)",
                      7, 3, 4, GetServerFilter("down_file", "DevIDNO").c_str(), 7,
                      TaskFilter().c_str()));
  // Only rows whose task is gone: in a shared database the rows of tasks of other servers'
  // devices are theirs to keep.
  return ExecSQL(w, "DELETE FROM down_file_task_progress_mem WHERE NOT EXISTS(select ID from "
                    "down_file_task where ID=down_file_task_progress_mem.TaskID)");
}

}  // namespace down_file_task_progress_mem

}  // namespace db_utils
