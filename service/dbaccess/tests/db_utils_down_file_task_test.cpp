// label: db
// fixtures: mariadb
// link: testdb
#include "service/dbaccess/db_utils_down_file_task.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service/core/CDownSvrSettings.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

using namespace db_utils;

// Adds task rows straight through SQL, so a test can choose status and times that
// down_file_task::Insert would set by itself. In these tests devices 10001, 10002 and 10005 belong
// to server D1, the one the tests run as at first, and 10003 belongs to D2.
class DownFileTask : public DbStatementTest {
 protected:
  // A task row of a device, its file ending `endAgo` before now.
  int AddTask(const char* dev, int taskType, const char* endAgo = "1 HOUR", int status = 0) {
    // The file lasts 60 seconds up to its end, and the partial range runs from 45 to 15 seconds
    // before the end, so it covers 30 seconds, half of the 6000 bytes. A negative endAgo such as
    // "-1 HOUR" puts the end in the future.
    EXPECT_TRUE(db_.Exec(std::string("insert into down_file_task(UserID, DevIDNO, FilePath, "
                                     "FileLength, FileBeginTime, FileEndTime, Status, TaskType, "
                                     "UpdateTime, PartialDownBeginTime, PartialDownEndTime) "
                                     "values(1, '") + dev + "', '/rec/" + dev + ".264', 6000, "
                         "now() - interval " + endAgo + " - interval 60 second, now() - interval " +
                         endAgo + ", " + std::to_string(status) + ", " + std::to_string(taskType) +
                         ", now(), now() - interval " + endAgo + " - interval 45 second, now() - "
                         "interval " + endAgo + " - interval 15 second)"));
    // last_insert_id() is kept per connection, so it names this row as long as the insert ran on
    // the same connection.
    return static_cast<int>(db_.Number("select last_insert_id()"));
  }
};

TEST_F(DownFileTask, InsertGivesTheNewIdAndTheRowReadsBack) {
  // The seconds count from midnight: 36000 is 10:00:00 and 36300 is 10:05:00. The two-digit year
  // 24 reads back as 2024. The backslashes of the path come back as forward slashes, while the
  // quotes stay.
  RecFileInfo info = RecFile("10001", "\\mnt\\sd1\\O'Neil \"cam\".264", 24, 5, 1, 36000, 36300,
                             3221225472LL);  // 3 GiB
  info.IsRecording = 1;
  info.AlarmInfo = 8;
  info.SrvID = 3;
  int first = 0, second = 0;
  // A null begin and an empty end both mean "no partial range", so the two columns stay NULL.
  ASSERT_TRUE(down_file_task::Insert(0, 1, "front \\ door's", nullptr, "", info, first));
  ASSERT_TRUE(down_file_task::Insert(1, 2, "", "2024-05-01 10:01:00", "2024-05-01 10:02:00", info,
                                     second));
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);  // a second insert for the same file is a second row
  Json::Value row;
  ASSERT_TRUE(down_file_task::GetTaskInfo(first, row));
  EXPECT_EQ(row["FilePath"].asString(), "/mnt/sd1/O'Neil \"cam\".264");
  EXPECT_EQ(row["Remark"].asString(), "front \\ door's");
  // 3221225472 is above 2147483647, so a signed 32-bit length anywhere on the way would spoil it.
  EXPECT_EQ(row["FileLength"].asInt64(), 3221225472LL);
  EXPECT_EQ(row["FileBeginTime"].asString(), "2024-05-01 10:00:00");
  EXPECT_EQ(row["FileEndTime"].asString(), "2024-05-01 10:05:00");
  EXPECT_TRUE(row["IsRecording"].asBool());
  EXPECT_EQ(row["AlarmInfo"].asInt(), 8);
  EXPECT_EQ(row["SrvID"].asInt(), 3);
  EXPECT_EQ(row["Status"].asInt(), 0);
  // NULL columns are left out of the JSON row, so a missing range shows as a missing member, not
  // as an empty string.
  EXPECT_FALSE(row.isMember("PartialDownBeginTime"));
  // The comparison is done by the database with its own now(), so a clock or time zone difference
  // to the test process doesn't matter. Five seconds allow for a slow run.
  EXPECT_EQ(db_.Number("select abs(timestampdiff(second, UpdateTime, now())) < 5 and "
                       "abs(timestampdiff(second, CreateTime, now())) < 5 from down_file_task "
                       "where ID=" + std::to_string(first)), 1);
  // row still holds the first task here. The empty Remark checked below therefore also shows that
  // GetTaskInfo replaces the old content instead of merging into it.
  ASSERT_TRUE(down_file_task::GetTaskInfo(second, row));
  EXPECT_EQ(row["PartialDownBeginTime"].asString(), "2024-05-01 10:01:00");
  EXPECT_EQ(row["PartialDownEndTime"].asString(), "2024-05-01 10:02:00");
  EXPECT_EQ(row["Remark"].asString(), "");  // not written: NULL
  EXPECT_FALSE(down_file_task::GetTaskInfo(second + 1, row));
}

// Two tasks share one path and differ in type and range, so a lookup has to use the type, and for
// type 1 also the range, to return the right ID.
TEST_F(DownFileTask, GetTaskByFileMatchesPathWithoutCaseAndTheRange) {
  RecFileInfo info = RecFile("10001", "/Mnt/SD1/Ch1.264", 24, 5, 1, 36000, 36300, 1000);
  int whole = 0, range = 0;
  ASSERT_TRUE(down_file_task::Insert(0, 1, "", nullptr, nullptr, info, whole));
  ASSERT_TRUE(down_file_task::Insert(1, 1, "", "2024-05-01 10:01:00", "2024-05-01 10:02:00", info,
                                     range));
  // GetTaskByFile takes a path that is already escaped, so the caller does it. The lower-case
  // spelling here must still match the stored "/Mnt/SD1/Ch1.264".
  std::string path = DownSvrUtils::EscapeSqlString("/mnt/sd1/ch1.264");
  struct Case {
    int type;
    const char* dev;
    const char* begin;
    const char* end;
    int want;  // 0: no row
  } cases[] = {
      {0, "10001", nullptr, nullptr, whole},
      {0, "10002", nullptr, nullptr, 0},
      {1, "10001", "2024-05-01 10:01:00", "2024-05-01 10:02:00", range},
      {1, "10001", "2024-05-01 10:01:00", "2024-05-01 10:03:00", 0},
      {1, "10001", "", "2024-05-01 10:02:00", 0},  // no statement at all
      {1, "10001", "2024-05-01 10:01:00", nullptr, 0},
  };
  for (const Case& c : cases) {
    Json::Value row;
    // For type 0 the range is null and plays no part. For type 1 both ends must be given and equal
    // the stored ones: an end of 10:03 instead of 10:02 finds nothing.
    bool found = down_file_task::GetTaskByFile(c.type, c.dev, path.c_str(), c.begin, c.end, row);
    EXPECT_EQ(found, c.want != 0) << c.type << " " << c.dev;
    if (found) {
      EXPECT_EQ(row["ID"].asInt(), c.want);
    }
  }
  // A path with an apostrophe, escaped by the caller, finds nothing and breaks nothing.
  Json::Value row;
  std::string odd = DownSvrUtils::EscapeSqlString("x' or '1'='1");
  EXPECT_FALSE(down_file_task::GetTaskByFile(0, "10001", odd.c_str(), nullptr, nullptr, row));
}

// Each added row but the first breaks one condition of GetOnlineTasks(1), so a lost condition
// shows up as an extra row in the result.
TEST_F(DownFileTask, OnlineTasksPassEveryGate) {
  int ok = AddTask("10001", 1);                     // D1, online, GPS after the file's end
  AddTask("10002", 1);                              // D1 but offline
  AddTask("10003", 1);                              // online, but served by D2
  AddTask("10004", 1);                              // online, assigned to nobody
  // The negative interval puts the file's end one hour ahead. The device hasn't reported a
  // position that late, so the task isn't offered yet.
  int future = AddTask("10005", 1, "-1 HOUR");      // file ends after the last GPS report
  int whole = AddTask("10001", 0);                  // other task type
  Json::Value rows;
  ASSERT_TRUE(down_file_task::GetOnlineTasks(1, rows));
  ASSERT_EQ(rows.size(), 1u) << rows.toStyledString();
  EXPECT_EQ(rows[0]["ID"].asInt(), ok);
  EXPECT_EQ(rows[0]["VehiName"].asString(), "Bus 7");
  EXPECT_EQ(rows[0]["VehiIP"].asString(), "127.0.0.1");
  // The size is scaled by time: 6000 * 30 / 60 = 3000.
  EXPECT_EQ(rows[0]["PartialDownSize"].asInt64(), 3000);  // 30 s of a 60 s file of 6000 bytes
  EXPECT_NE(future, ok);
  Json::Value byStatus;
  // The tasks here all have status 0, so this asks for a combination that doesn't exist. An empty
  // result is reported as false, not as true with an empty array.
  EXPECT_FALSE(down_file_task::GetOnlineTasksByStatus(1, 5, byStatus));
  ASSERT_TRUE(down_file_task::GetOnlineTasksByStatus(0, 0, byStatus));
  EXPECT_EQ(byStatus[0]["ID"].asInt(), whole);
  // The server's own ID is read at the time of the call, not kept from an earlier one: after this
  // switch the same query returns D2's device and no longer 10001.
  SIGNON_SetIDNO("D2");
  Json::Value theirs;
  ASSERT_TRUE(down_file_task::GetOnlineTasks(1, theirs));
  EXPECT_EQ(theirs[0]["DevIDNO"].asString(), "10003");
}

// The status calls take part in one running sequence, so each expectation depends on the status
// left by the step before. Their return value tells that the statement ran, not that a row
// changed; the tests therefore read the status back.
TEST_F(DownFileTask, StatusChangesStayWithThisServersDevices) {
  int mine = AddTask("10001", 0, "1 HOUR", 2);
  int theirs = AddTask("10003", 0, "1 HOUR", 2);
  auto status = [&](int id) {
    return db_.Number("select Status from down_file_task where ID=" + std::to_string(id));
  };
  EXPECT_TRUE(down_file_task::SetStatus(nullptr, mine, 3));
  EXPECT_TRUE(down_file_task::SetStatus(nullptr, theirs, 3));  // runs, changes nothing
  EXPECT_EQ(status(mine), 3);
  EXPECT_EQ(status(theirs), 2);
  // The last argument is the status that blocks the change. The task already has 3, so it stays;
  // with 7 as the blocking status, the next call moves it from 3 to 5.
  EXPECT_TRUE(down_file_task::SetStatusIfNot(nullptr, mine, 5, 3));
  EXPECT_EQ(status(mine), 3);
  EXPECT_TRUE(down_file_task::SetStatusIfNot(nullptr, mine, 5, 7));
  EXPECT_EQ(status(mine), 5);
  std::string ids = std::to_string(mine) + "," + std::to_string(theirs);
  // The list names a task of each server, yet one update changes just the own one: mine goes to 1
  // and theirs stays at 2.
  EXPECT_TRUE(down_file_task::SetStatusByIds(nullptr, ids.c_str(), 1));
  EXPECT_EQ(status(mine), 1);
  EXPECT_EQ(status(theirs), 2);
  EXPECT_FALSE(down_file_task::SetStatusByIds(nullptr, "", 0));  // empty: no statement
  // Text that isn't a plain list of IDs gives false, and the status check below shows that no row
  // was touched.
  EXPECT_FALSE(down_file_task::SetStatusByIds(nullptr, "1) or (1=1", 0));
  EXPECT_EQ(status(mine), 1);
  // Finished without any file row: waiting again; with a file row (negative ID): kept.
  int withFile = AddTask("10005", 0, "1 HOUR", 1);
  // down_file may hold a task's ID negated. The reset must see this row as belonging to the task,
  // otherwise withFile would be put back to waiting as well.
  ASSERT_TRUE(db_.Exec("insert into down_file(DevIDNO, RecFile, nTaskID, TaskType) values('10005', "
                       "'/x', -" + std::to_string(withFile) + ", 3)"));
  // At this point mine and withFile both have status 1, so the file row is what makes the
  // difference: mine goes to 0 and withFile keeps 1.
  EXPECT_TRUE(down_file_task::ResetTasksWithoutFiles(nullptr, 0));
  EXPECT_EQ(status(mine), 0);
  EXPECT_EQ(status(withFile), 1);
  // Moves type 0 tasks from status 1 to 6. withFile is at 1 and changes; theirs is at 2 and
  // belongs to D2.
  EXPECT_TRUE(down_file_task::ResetStatus(nullptr, 0, 1, 6));
  EXPECT_EQ(status(withFile), 6);
  EXPECT_EQ(status(theirs), 2);
  EXPECT_TRUE(down_file_task::GetOwnTaskInfo(mine));
  EXPECT_FALSE(down_file_task::GetOwnTaskInfo(theirs));
}

// Deleting an expired task must also clear its rows in four other tables, but not rows that carry
// the same number for another task type. The tables tell the two apart by TaskType: 3 in the file
// tables goes with task type 0, and 4 goes with task type 1.
TEST_F(DownFileTask, ExpiredTasksGoWithTheirRows) {
  int old = AddTask("10001", 0);
  int fresh = AddTask("10001", 0);
  int oldTheirs = AddTask("10003", 0);
  int oldRange = AddTask("10005", 1);
  // Only UpdateTime is moved back. At 100 days it is past the 90 days used below, while fresh
  // keeps the current time.
  ASSERT_TRUE(db_.Exec("update down_file_task set UpdateTime = now() - interval 100 day where ID "
                       "in (" + std::to_string(old) + "," + std::to_string(oldTheirs) + "," +
                       std::to_string(oldRange) + ")"));
  for (int id : {old, fresh, oldTheirs, oldRange}) {
    std::string s = std::to_string(id);
    // Three file rows for each task: type 3 with the plain ID, type 1 with the negated ID, and
    // type 4 with the plain ID. What is left of them tells which condition removed a row.
    ASSERT_TRUE(db_.Exec("insert into down_file(DevIDNO, RecFile, nTaskID, TaskType) values "
                         "('d', 'a" + s + "', " + s + ", 3), ('d', 'b" + s + "', -" + s +
                         ", 1), ('d', 'c" + s + "', " + s + ", 4)"));
    ASSERT_TRUE(db_.Exec("insert into down_file_queue(DevIDNO, nCRC, nTaskID, TaskType) values "
                         "('d', " + s + ", " + s + ", 3)"));
    ASSERT_TRUE(db_.Exec("insert into down_file_progress_mem(DevIDNO, RecFile, TaskID, TaskType) "
                         "values ('d', 'a', " + s + ", 3)"));
    ASSERT_TRUE(db_.Exec("insert into down_file_task_progress_mem(TaskID) values (" + s + ")"));
  }
  EXPECT_FALSE(down_file_task::DeleteExpiredTask(nullptr, 0, 0));  // no reserve: nothing
  EXPECT_EQ(Count("down_file_task"), 4);
  EXPECT_TRUE(down_file_task::DeleteExpiredTask(nullptr, 0, 90));
  // Gives the remaining rows as counts in the order task, files, queue, file progress, task
  // progress. An untouched task reads "1 3 1 1 1". abs() counts the negated file row too.
  auto left = [&](int id) {
    std::string s = std::to_string(id);
    return std::to_string(Count("down_file_task where ID=" + s)) + " " +
           std::to_string(Count("down_file where abs(nTaskID)=" + s)) + " " +
           std::to_string(Count("down_file_queue where nTaskID=" + s)) + " " +
           std::to_string(Count("down_file_progress_mem where TaskID=" + s)) + " " +
           std::to_string(Count("down_file_task_progress_mem where TaskID=" + s));
  };
  EXPECT_EQ(left(old), "0 1 0 0 0");  // the type-4 file row is another task type's
  EXPECT_EQ(left(fresh), "1 3 1 1 1");
  EXPECT_EQ(left(oldTheirs), "1 3 1 1 1");
  EXPECT_EQ(left(oldRange), "1 3 1 1 1");
  // The same call for task type 1 now takes oldRange, which the type 0 run above had to leave
  // alone although it was just as old.
  EXPECT_TRUE(down_file_task::DeleteExpiredTask(nullptr, 1, 90));
  EXPECT_EQ(left(oldRange), "0 1 1 1 0");  // type 4 and the negative ID go; queue rows are type 3
}

// The steps build on one another, as they all write the row of task 7. The first inserts it and
// the later ones update it, and want is the whole row after the step.
TEST_F(DownFileTask, ProgressUpsertChangesOnlyWhatIsPassed) {
  // For bytes, errors and timeouts a value of 0 or below means "leave as it is". In the fourth
  // step -1 keeps the 2 errors, while 8192 bytes and 3 timeouts are written. A counter therefore
  // can't be set back to 0 this way.
  struct Step { int64_t length, bytes; int errors, timeouts; const char* want; } steps[] = {
      {5000000000LL, 0, 0, 0, "5000000000 0 0 0"},
      {100, 4096, 0, 0, "5000000000 4096 0 0"},       // FileLength stays
      {100, 0, 2, 0, "5000000000 4096 2 0"},
      {100, 8192, -1, 3, "5000000000 8192 2 3"},
      {100, 0, 0, 0, "5000000000 8192 2 3"},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(down_file_task_progress_mem::Upsert(nullptr, 7, s.length, s.bytes, s.errors,
                                                    s.timeouts));
    EXPECT_EQ(db_.Scalar("select concat_ws(' ', FileLength, DownLength, ErrorCount, TimeoutCount) "
                         "from down_file_task_progress_mem where TaskID=7"),
              s.want);
    // Counting instead of reading the time also shows that repeated calls keep a single row, with
    // a recent UpdateTime.
    EXPECT_EQ(Count("down_file_task_progress_mem where UpdateTime >= now() - interval 5 second"),
              1);
  }
  Json::Value row;
  ASSERT_TRUE(down_file_task_progress_mem::GetProgress(7, row));
  EXPECT_EQ(row["FileLength"].asInt64(), 5000000000LL);
  EXPECT_EQ(row["TimeoutCount"].asInt(), 3);
  EXPECT_FALSE(down_file_task_progress_mem::GetProgress(8, row));
}

// theirs is added last and so has the highest ID. That order matters for the GetMaxTaskID check,
// which would return it if the server weren't taken into account.
TEST_F(DownFileTask, ProgressRowsOfThisServersTasks) {
  int mine = AddTask("10001", 0);
  int other = AddTask("10005", 0);
  int theirs = AddTask("10003", 0);
  for (int id : {mine, other, theirs})
    ASSERT_TRUE(down_file_task_progress_mem::Upsert(nullptr, id, 100, 10, 0, 0));
  // Gives an empty string when the row is gone, which the last check relies on.
  auto row = [&](int id) {
    return db_.Scalar("select concat_ws(' ', DownLength, ErrorCount, TimeoutCount) from "
                      "down_file_task_progress_mem where TaskID=" + std::to_string(id));
  };
  EXPECT_TRUE(down_file_task_progress_mem::SetErrorCount(nullptr, mine, 4));
  EXPECT_TRUE(down_file_task_progress_mem::SetTimeoutCount(nullptr, mine, 6));
  EXPECT_EQ(row(mine), "10 4 6");
  // As with the task status, a call for another server's task succeeds and changes nothing.
  EXPECT_TRUE(down_file_task_progress_mem::SetErrorCount(nullptr, theirs, 4));
  EXPECT_TRUE(down_file_task_progress_mem::SetTimeoutCount(nullptr, theirs, 6));
  EXPECT_EQ(row(theirs), "10 0 0") << "D2's task";
  std::string ids = JoinIds(std::vector<int>{mine, theirs});
  // Finishing sets DownLength to FileLength, so 10 becomes 100. The error and timeout counts stay.
  EXPECT_TRUE(down_file_task_progress_mem::SetFinished(nullptr, ids.c_str()));
  EXPECT_EQ(row(mine), "100 4 6");
  EXPECT_EQ(row(theirs), "10 0 0");
  EXPECT_FALSE(down_file_task_progress_mem::SetFinished(nullptr, ""));
  int maxId = 0;
  EXPECT_TRUE(down_file_task_progress_mem::GetMaxTaskID(maxId));
  EXPECT_EQ(maxId, other);  // theirs is higher, but not ours
  EXPECT_TRUE(down_file_task_progress_mem::Delete(nullptr, theirs));
  EXPECT_TRUE(down_file_task_progress_mem::Delete(nullptr, mine));
  EXPECT_EQ(row(theirs), "10 0 0");
  EXPECT_EQ(row(mine), "");
}

// Every progress row starts out equal; what differs is the task and file data around it. That
// shows which rows DeleteExpired drops for being done, cancelled or without a task, and which
// depend on the failure limit.
TEST_F(DownFileTask, ExpiredProgressRowsAndOtherServersRows) {
  int failed = AddTask("10001", 0);
  int finished = AddTask("10001", 0);
  int cancelled = AddTask("10001", 0, "1 HOUR", 7);
  int running = AddTask("10001", 0);
  int theirs = AddTask("10003", 0);
  for (int id : {failed, finished, cancelled, running, theirs, 99999})
    ASSERT_TRUE(down_file_task_progress_mem::Upsert(nullptr, id, 100, 10, 0, 0));
  // This row gets both things a failed download shows here: 5 errors, which is exactly the limit
  // passed later, and an age of two days.
  ASSERT_TRUE(db_.Exec("update down_file_task_progress_mem set ErrorCount=5, CreateTime = now() - "
                       "interval 2 day where TaskID=" + std::to_string(failed)));
  // The finished task is known by a file row with status 1. The cancelled one has status 7 in both
  // its task and its file row, the latter under the negated ID.
  ASSERT_TRUE(db_.Exec("insert into down_file(DevIDNO, RecFile, nTaskID, TaskType, Status) values "
                       "('10001', 'f', " + std::to_string(finished) + ", 3, 1), ('10001', 'c', -" +
                       std::to_string(cancelled) + ", 1, 7)"));
  auto present = [&](int id) {
    return Count("down_file_task_progress_mem where TaskID=" + std::to_string(id));
  };
  // A limit of 0 turns off just the removal of failed rows; the other rows still go in the same
  // call.
  EXPECT_TRUE(down_file_task_progress_mem::DeleteExpired(nullptr, 0));  // MaxFailed 0: kept
  EXPECT_EQ(present(failed), 1);
  EXPECT_EQ(present(finished), 0);
  EXPECT_EQ(present(cancelled), 0);
  EXPECT_EQ(present(99999), 0);  // its task is gone
  EXPECT_EQ(present(running), 1);
  EXPECT_EQ(present(theirs), 1);  // another server's task: its row stays
  // The limit is inclusive: 5 errors with a limit of 5 are enough. running has none and stays.
  EXPECT_TRUE(down_file_task_progress_mem::DeleteExpired(nullptr, 5));
  EXPECT_EQ(present(failed), 0);
  EXPECT_EQ(present(running), 1);
  EXPECT_EQ(present(theirs), 1);
}

// The check gets a null log handle first and a queued writer after that. With the writer, true
// means that the statement was taken into the queue, not that it worked.
TEST_F(DownFileTask, ProgressTableCheckInBothDialects) {
  EXPECT_TRUE(CheckDownFileProgressMemoryTable(nullptr));
  ASSERT_TRUE(db_.Exec("drop table down_file_progress_mem"));
  TW_HLOG writer = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
  EXPECT_TRUE(CheckDownFileProgressMemoryTable(writer));  // made again
  TABLEWELL_SetDBType(2);
  EXPECT_TRUE(CheckDownFileProgressMemoryTable(writer));  // accepted; fails on this server
  // Closing runs what is still queued, so the table and the log can't be checked before this.
  TABLEWELL_CloseLog(writer);
  EXPECT_EQ(Count("down_file_progress_mem"), 0);
  // Dialect 2 calls a stored procedure with exec. This server refuses it, and the log text is the
  // proof that the right statement was sent.
  EXPECT_NE(Logged().find(": exec Proc_CheckDownFileProgressMemory_Table"), std::string::npos)
      << Logged();
}

// Here the calls leave out the last argument, so the reserve days and the failure limit come from
// the registered settings, or from defaults when none are registered.
TEST_F(DownFileTask, ReserveDaysAndMaxFailedComeFromTheSettings) {
  // The process ID in the name keeps test processes that run side by side out of each other's
  // folder.
  std::string dir = std::string(NOLT_BINARY_DIR) + "/settings_" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the settings object reads it.
  std::ofstream(dir + "NoltFetchd.ini") << "[DOWNLOAD]\r\nMaxFailed=0\r\n"
                                           "DownFileTaskReservedDays=0\r\n";
  int failed = AddTask("10001", 0);
  ASSERT_TRUE(db_.Exec("update down_file_task set UpdateTime = now() - interval 100 day"));
  // 50 errors are far above the default limit of 5, so only the configured 0 can keep this row in
  // the first half.
  ASSERT_TRUE(down_file_task_progress_mem::Upsert(nullptr, failed, 100, 10, 50, 0));
  ASSERT_TRUE(db_.Exec("update down_file_task_progress_mem set CreateTime = now() - interval 2 day"));
  {
    CDownSvrSettings settings(dir, 0);
    DownSvrSettingsAccess::Register(&settings);
    EXPECT_FALSE(down_file_task::DeleteExpiredTask(nullptr, 0));  // reserve 0: nothing goes
    EXPECT_TRUE(down_file_task_progress_mem::DeleteExpired(nullptr));  // MaxFailed 0: kept
    // The registered pointer is to a local object, so it has to be taken back before the block
    // ends. It also brings the defaults into force for the second half.
    DownSvrSettingsAccess::Register(nullptr);
  }
  EXPECT_EQ(Count("down_file_task"), 1);
  EXPECT_EQ(Count("down_file_task_progress_mem"), 1);
  // Without a settings object the defaults hold: 90 days, 5 failures.
  EXPECT_TRUE(down_file_task_progress_mem::DeleteExpired(nullptr));
  // The progress row is checked while its task still exists, so it went because of its failures.
  // Deleting the task first would have hidden that.
  EXPECT_EQ(Count("down_file_task_progress_mem"), 0);
  EXPECT_TRUE(down_file_task::DeleteExpiredTask(nullptr, 0));
  EXPECT_EQ(Count("down_file_task"), 0);
  std::filesystem::remove_all(dir);
}

// An ID may have a minus sign, as down_file uses negated task IDs, but each part needs at least
// one digit. Spaces, empty parts and a null pointer are refused.
TEST(IdList, DecimalIdsSeparatedByCommas) {
  struct Case { const char* text; bool ok; } cases[] = {
      {"1", true},   {"1,22,333", true}, {"-4,5", true}, {"", false},      {",1", false},
      {"1,", false}, {"1,,2", false},    {"1 ,2", false}, {"1;drop", false}, {"-", false},
      {"1-2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIdList(c.text), c.ok) << c.text;
  EXPECT_FALSE(IsIdList(nullptr));
}

}  // namespace
