// The row readers: which columns of each table are read, and how.
#include <initializer_list>

#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils.h"

namespace db_utils {

namespace {

// Lets each reader pass its column names as a braced list; the names serve as JSON keys too, so a
// renamed column changes the key that callers read.
typedef std::initializer_list<const char*> Names;

void Ints(CDBRecdset& rs, Json::Value& row, Names names) {
  for (const char* n : names) row[n] = rs.GetLong(n);
}

// Lengths of files: whole beyond 2 GiB.
void Int64s(CDBRecdset& rs, Json::Value& row, Names names) {
  // The cast selects JsonCpp's own 64-bit type, so the assignment does not depend on which integer
  // type GetInt64 returns.
  for (const char* n : names) row[n] = static_cast<Json::Int64>(rs.GetInt64(n));
}

void Texts(CDBRecdset& rs, Json::Value& row, Names names) {
  for (const char* n : names) row[n] = rs.GetString(n);
}

// A date-time key only when the column holds one.
void Times(CDBRecdset& rs, Json::Value& row, Names names) {
  for (const char* n : names) {
    // Zeroed for each column, so no part of one time can carry over to the next. Users of the row
    // must expect a missing key, as DeleteExpiredFile does with its empty default.
    SYSTEMTIME st{};
    if (rs.GetDateTime(n, &st)) row[n] = DownSvrUtils::FormatSystemTime(st);
  }
}

}  // namespace

// Like the other readers, it takes the current record without moving on; the caller advances.
// False means that there is no record, and row is then untouched.
bool ReadServerInfoRow(CDBRecdset& rs, Json::Value& row) {
  if (rs.IsEOF()) return false;
  Ints(rs, row, {"ID", "Area", "Type", "PortDevice", "PortClient", "OfflineTimeout",
                 "SnapshotSvrPort", "Sid", "DeviceSSLEnabled", "PortDeviceSSL",
                 "ClientSSLEnabled", "PortClientSSL"});
  Texts(rs, row, {"Name", "IDNO", "LanIP", "IPDevice", "IPClient", "PortClientOther",
                  "IPDevice2", "IPClient2", "Computer", "IPDeviceSSL", "PortClientOtherSSL",
                  "SpecialService"});
  return true;
}

// The two lengths are read as 64-bit values, matching what Upsert writes.
bool ReadTaskProgressRow(CDBRecdset& rs, Json::Value& row) {
  if (rs.IsEOF()) return false;
  Ints(rs, row, {"TaskID", "ErrorCount", "TimeoutCount"});
  Int64s(rs, row, {"FileLength", "DownLength"});
  return true;
}

// The plan's time limits are not copied into the row; GetActivePlans and GetExpiredFiles test them
// in SQL.
bool ReadDownPlanRow(CDBRecdset& rs, Json::Value& row) {
  if (rs.IsEOF()) return false;
  Ints(rs, row, {"ID", "DownType", "DownAlarmType", "Time_Zone", "Time_Space", "AlarmType"});
  Texts(rs, row, {"DevIDNO", "Day1", "Day2", "Day3", "Day4", "Day5", "Day6", "Day7"});
  return true;
}

bool ReadDownTaskRow(CDBRecdset& rs, Json::Value& row) {
  if (rs.IsEOF()) return false;
  Ints(rs, row, {"ID", "Channel", "Type", "Status", "AlarmType"});
  Texts(rs, row, {"IDNO", "Label", "Remark"});
  // Both keys always: one value, zeroed once, read into for each and formatted either way.
  SYSTEMTIME st{};
  rs.GetDateTime("BeginTime", &st);
  row["BeginTime"] = DownSvrUtils::FormatSystemTime(st);
  rs.GetDateTime("EndTime", &st);
  row["EndTime"] = DownSvrUtils::FormatSystemTime(st);
  return true;
}

// The partial range keys are present only for tasks that have such times stored, since Insert
// leaves those columns out when no range is given.
bool ReadDownFileTaskRow(CDBRecdset& rs, Json::Value& row) {
  if (rs.IsEOF()) return false;
  Ints(rs, row, {"ID", "SrvID", "UserID", "TaskType", "Status", "Channel", "ChannelMask",
                 "FileType", "FileOffset", "AlarmInfo", "Location"});
  Int64s(rs, row, {"FileLength"});
  Texts(rs, row, {"DevIDNO", "FilePath", "Remark"});
  row["IsRecording"] = rs.GetBool("IsRecording");
  Times(rs, row, {"FileBeginTime", "FileEndTime", "PartialDownBeginTime", "PartialDownEndTime"});
  return true;
}

// Supplies the keys from which DeleteExpiredFile builds its conditions, so dropping a column here
// would make those deletes miss their rows.
bool ReadDownFileRow(CDBRecdset& rs, Json::Value& row) {
  if (rs.IsEOF()) return false;
  Ints(rs, row, {"Channel", "FileType", "FileAttr", "DownSvrID", "Status", "Error", "TaskType",
                 "nTaskID", "AlarmType"});
  Int64s(rs, row, {"FileLength"});
  Texts(rs, row, {"DevIDNO", "RecFile", "DownSvrPath"});
  Times(rs, row, {"FileBegTime", "FileEndTime", "TaskBegTime", "TaskEndTime"});
  return true;
}

// The begin and end columns are named differently here than in down_file, so code handling both
// kinds of row cannot share those keys.
bool ReadDownFileQueueRow(CDBRecdset& rs, Json::Value& row) {
  if (rs.IsEOF()) return false;
  Ints(rs, row, {"nDatetime", "nTaskID", "Channel", "nStatus", "nCRC"});
  Texts(rs, row, {"DevIDNO", "RecFile"});
  Times(rs, row, {"FileTimeBegin", "FileTimeEnd"});
  return true;
}

}  // namespace db_utils
