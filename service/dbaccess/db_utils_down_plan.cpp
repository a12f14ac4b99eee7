/*
 * Reads plans, platform tasks, servers, device states and users, and removes plan files whose
 * keeping time has passed. List queries go through AppendRows, which hands each record to a row
 * reader and adds joined columns under chosen keys. For the clean-up, GetExpiredFiles collects
 * file rows and DeleteExpiredFiles passes them one by one to DeleteExpiredFile. That method
 * removes the file on disk first and its database rows afterwards, so a file that could not be
 * removed keeps its rows and can be found again by a later run.
 */
#include "service/dbaccess/db_utils_down_plan.h"

#include <unistd.h>

#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "platform/signon/signon.h"
#include "service/core/DownSvrUtils.h"
#include "service/core/StorageRoots.h"
#include "service/dbaccess/db_utils.h"
#include "service/dbaccess/db_utils_down_file_task.h"

namespace db_utils {

namespace {

std::string Esc(const std::string& text) { return DownSvrUtils::EscapeSqlString(text); }

// The server's own ID, escaped for use between quotes in the assignment queries.
std::string ServerIdno() { return Esc(SIGNON_GetIDNO()); }

// Runs a select and appends each row the reader takes, with the extra texts of `extras`
// (key, column) when given.
template <typename Reader>
bool AppendRows(const std::string& sql, Reader reader, Json::Value& rows,
                std::initializer_list<std::pair<const char*, const char*>> extras) {
  // Rows already in the array stay, since new ones are appended.
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql.c_str(), false)) return false;
  int count = 0;
  for (; !rs.IsEOF(); rs.MoveNext(1)) {
    Json::Value row;
    // A record that the reader refuses is skipped and not counted.
    if (!reader(rs, row)) continue;
    for (const auto& e : extras) row[e.first] = rs.GetString(e.second);
    rows.append(row);
    ++count;
  }
  // False means a failed query or no row taken; callers cannot tell the two apart.
  return count > 0;
}

}  // namespace

namespace down_plan {

bool GetPlanInfo(int planId, Json::Value& row) {
  CDBRecdset rs(nullptr);
  return rs.Open(xFormatA("select * from down_plan where ID=%d", planId).c_str(), false) &&
         ReadDownPlanRow(rs, row);
}

// Selects plans of online devices assigned to this server whose time window includes the present.
// A NULL begin or end leaves that side of the window open.
bool GetActivePlans(Json::Value& rows) {
  std::string sql = xFormatA(
      "select a.*, b.Name from down_plan as a, account as b where ((a.Time_Lapse_Begin is null) "
      "or a.Time_Lapse_Begin < now()) and ((a.Time_Lapse is null) or a.Time_Lapse > now()) and "
      "a.DevIDNO = b.account and a.DevIDNO in (select c.DevIDNO from down_dev_assignment as c "
      "join %s as d on c.DevIDNO = d.DevIDNO where SvrIDNO = '%s' and d.Online = 1)",
      "dev_status_mem", ServerIdno().c_str());
  return AppendRows(sql, ReadDownPlanRow, rows, {{"VehiName", "Name"}});
}

// Type 1 file rows hold a plan ID in nTaskID, hence the join. A plan that lapsed on the 1st with
// Time_Save 7 gives up its files once that moment on the 8th has passed. Time_Save 0, or no lapse
// time, keeps them indefinitely.
bool GetExpiredFiles(Json::Value& rows) {
  std::string sql = xFormatA(
      "select * from down_file as df inner join down_plan as dp on df.nTaskID = dp.ID and "
      "df.TaskType = %d and (dp.Time_Lapse is not null) where dp.Time_Save > 0 and "
      "date_add(dp.Time_Lapse, interval dp.Time_Save day) < now() and %s",
      1, GetServerFilter("df", "DevIDNO").c_str());
  return AppendRows(sql, ReadDownFileRow, rows, {});
}

// Works from a row as ReadDownFileRow fills it; keys that are missing fall back to 0 or empty
// text. A row whose file is already absent skips the disk part and still has its database rows
// removed.
bool DeleteExpiredFile(TW_HLOG w, const Json::Value& row) {
  if (!row.isObject()) return false;
  int taskId = row.get("nTaskID", 0).asInt();
  int taskType = row.get("TaskType", 0).asInt();
  std::string devIdno = row.get("DevIDNO", "").asString();
  std::string recFile = row.get("RecFile", "").asString();
  std::string path = row.get("DownSvrPath", "").asString();
  std::string begin = row.get("FileBegTime", "").asString();
  SYSTEMTIME st = DownSvrUtils::ParseDateTime(begin.c_str(), "%04d-%02d-%02d %02d:%02d:%02d");
  // The queue table stores the day as one number: year 2024, month 5, day 7 gives 20240000 + 500 +
  // 7 = 20240507.
  int day = st.wYear * 10000 + st.wMonth * 100 + st.wDay;

  if (PathPresent(path)) {
    // The path comes from a shared database: only a file of our own storage goes.
    if (!IsStorageFile(path)) {
      GetFileLogger()->WriteLog(2, "db_utils::down_plan::DeleteExpiredFile: %s is no file of "
                                "this server's storage, kept", path.c_str());
      return false;
    }
    // Returning here keeps the database rows, which are the only link from the plan to the file
    // still on disk.
    if (unlink(path.c_str()) != 0) {
      GetFileLogger()->WriteLog(2, "db_utils::down_plan::DeleteExpiredFile: DeleteFileA(%s) failed",
                                path.c_str());
      return false;
    }
    GetFileLogger()->WriteLog(1, "db_utils::down_plan::DeleteExpiredFil: DeleteFileA(%s) ok",
                              path.c_str());
  }
  // Checked again after the removal, because the rows may go only when nothing is present under
  // the path.
  if (PathPresent(path)) {
    GetFileLogger()->WriteLog(2, "db_utils::down_plan::DeleteExpiredFile: delete failed, "
                              "PathFileExistsA(%s) exists", path.c_str());
    return false;
  }
  // The three deletes mirror the key of each table: full begin time here, the day number in the
  // queue, and neither in the progress table. Their results do not affect the return value.
  ExecSQL(w, xFormatA("delete from down_file where DevIDNO='%s' and RecFile='%s' and "
                      "FileBegTime='%s' and TaskType=%d and nTaskID=%d",
                      Esc(devIdno).c_str(), Esc(recFile).c_str(), Esc(begin).c_str(), taskType,
                      taskId));
  ExecSQL(w, xFormatA("delete from down_file_queue where TaskType=%d and nTaskID=%d and "
                      "nDatetime=%d and (DevIDNO='%s' COLLATE utf8_unicode_ci) and (RecFile='%s' "
                      "COLLATE utf8_unicode_ci)",
                      taskType, taskId, day, Esc(devIdno).c_str(), Esc(recFile).c_str()));
  ExecSQL(w, xFormatA("delete from down_file_progress_mem where TaskType=%d and TaskID=%d and "
                      "DevIDNO='%s' and RecFile='%s'",
                      taskType, taskId, Esc(devIdno).c_str(), Esc(recFile).c_str()));
  return true;
}

// One file that cannot be removed does not stop the others; true means that at least one row was
// dealt with.
bool DeleteExpiredFiles(TW_HLOG w) {
  Json::Value rows;
  if (!GetExpiredFiles(rows)) return false;
  bool any = false;
  for (const Json::Value& row : rows) {
    if (DeleteExpiredFile(w, row)) any = true;
  }
  return any;
}

}  // namespace down_plan

namespace down_task {

bool GetTaskInfo(int taskId, Json::Value& row) {
  CDBRecdset rs(nullptr);
  return rs.Open(xFormatA("select * from down_task where ID=%d", taskId).c_str(), false) &&
         ReadDownTaskRow(rs, row);
}

// Selects tasks of the given status for online devices of this server, and only once the device's
// GPSTime has reached the end of the requested period.
bool GetOnlineTasks(int status, Json::Value& rows) {
  std::string sql = xFormatA(
      "select a.*,b.Name from down_task as a, account as b, %s as e where a.Status=%d and "
      "a.IDNO=e.DevIDNO and e.GPSTime>=a.EndTime and a.IDNO=b.account and a.IDNO in (select "
      "c.DevIDNO from down_dev_assignment as c join %s as d on c.DevIDNO = d.DevIDNO where "
      "SvrIDNO='%s' and d.Online = 1)",
      "dev_status_mem", status, "dev_status_mem", ServerIdno().c_str());
  return AppendRows(sql, ReadDownTaskRow, rows, {{"VehiName", "Name"}});
}

bool SetStatusByIds(TW_HLOG w, const char* ids, int status) {
  if (ids == nullptr || *ids == '\0') return false;
  // The list is placed in the statement without quotes, so it must first pass the same form check
  // as file task lists.
  if (!IsIdList(ids)) {
    GetFileLogger()->WriteLog(2, "db_utils::down_task::SetStatusByIds: bad ID list(%s)", ids);
    return false;
  }
  return ExecSQL(w, xFormatA("update down_task set Status=%d where ID in (%s) and %s", status, ids,
                             GetServerFilter("down_task", "IDNO").c_str()));
}

}  // namespace down_task

namespace server_info {

bool GetServerInfo(int serverId, Json::Value& row) {
  CDBRecdset rs(nullptr);
  return rs.Open(xFormatA("select * from server_info where ID=%d", serverId).c_str(), false) &&
         ReadServerInfoRow(rs, row);
}

// The inner join drops servers whose Area matches no station. Both tables have a Name, so the
// station's is given its own alias.
bool GetWifiServers(Json::Value& rows) {
  return AppendRows("select a.*,b.Name as StationName,b.Ssid from server_info as a, down_station "
                    "as b where a.Type=7 and a.Area=b.id",
                    ReadServerInfoRow, rows, {{"Ssid", "Ssid"}, {"StationName", "StationName"}});
}

}  // namespace server_info

namespace dev_status_mem {

// Adds to or overwrites entries of the map without clearing it, so devices absent from the result
// keep their earlier state. False also when no device matched.
bool GetOnlineStates(std::map<std::string, int>& states) {
  std::string sql = xFormatA("select DevIDNO,Online from dev_status_mem where %s",
                             GetServerFilter("dev_status_mem", "DevIDNO").c_str());
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql.c_str(), false)) return false;
  int count = 0;
  for (; !rs.IsEOF(); rs.MoveNext(1), ++count) states[rs.GetString("DevIDNO")] = rs.GetLong("Online");
  return count > 0;
}

}  // namespace dev_status_mem

namespace user_info {

// A failed query also answers false, so false does not prove that the user is missing.
bool Exists(int userId) {
  CDBRecdset rs(nullptr);
  return rs.Open(xFormatA("select ID from user_info where ID=%d", userId).c_str(), false) &&
         !rs.IsEOF();
}

}  // namespace user_info

}  // namespace db_utils
