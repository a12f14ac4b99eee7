// label: db
// fixtures: mariadb
// link: testdb
#include "service/dbaccess/db_utils_down_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service/core/ServerIdMap.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

using namespace db_utils;

// AddFile gives every row the same FileBegTime, which the tests repeat when they address a row by
// its full key. A row's TaskType and the sign of its task ID are chosen by the test, since the
// statements treat them differently.
class DownFile : public DbStatementTest {
 protected:
  // ASSERT_TRUE needs a void function. If it fails, it leaves this helper but not the calling
  // test.
  void AddFile(const char* dev, const char* rec, int taskType, int taskId, int status,
               const std::string& path = "/nowhere") {
    ASSERT_TRUE(db_.Exec(std::string("insert into down_file(DevIDNO, RecFile, FileBegTime, "
                                     "TaskType, nTaskID, Status, DownSvrPath) values('") + dev +
                         "', '" + rec + "', '2024-05-01 10:00:00', " + std::to_string(taskType) +
                         ", " + std::to_string(taskId) + ", " + std::to_string(status) + ", '" +
                         DownSvrUtils::EscapeSqlString(path) + "')"));
  }
  // Looks up by RecFile alone, so a test has to give its rows different names.
  long long FileStatus(const char* rec) {
    return db_.Number(std::string("select Status from down_file where RecFile='") + rec + "'");
  }
};

// The second call has the same device, file, begin time, type and task as the first, so it must
// update that row. Nearly everything else is changed on purpose, to show which columns an update
// leaves alone.
TEST_F(DownFile, InsertOrUpdateTwiceChangesOnlyEndStatusAndError) {
  // The server's number is looked up in this map and stored as DownSvrID.
  GetServerIdMap().Set("D1", 1);
  // An end beyond 86400 seconds runs into the next day: 86400 + 60 becomes 2024-05-02 00:01:00.
  // The length 4294967295 is the largest unsigned 32-bit value.
  RecFileInfo info = RecFile("10001", "/mnt/sd1/it's.264", 2024, 5, 1, 36000, 86400 + 60,
                             4294967295LL);
  info.AlarmInfo = 3;
  SYSTEMTIME start = DownSvrUtils::MakeSystemTime(2024, 5, 2, 3600);
  SYSTEMTIME end = DownSvrUtils::MakeSystemTime(2024, 5, 2, 3700);
  ASSERT_TRUE(down_file::InsertOrUpdate(nullptr, info, start, end, "/data/gStorage/a'b.264", 5, 3,
                                        -12, 0));
  std::string cols = "select concat_ws('|', DevIDNO, RecFile, Channel, FileLength, FileType, "
                     "FileAttr, FileBegTime, FileEndTime, TaskBegTime, TaskEndTime, DownSvrID, "
                     "DownSvrPath, Status, Error, AlarmType, nTaskID, TaskType) from down_file";
  EXPECT_EQ(db_.Scalar(cols),
            "10001|/mnt/sd1/it's.264|1|4294967295|2|2|2024-05-01 10:00:00|2024-05-02 00:01:00|"
            "2024-05-02 01:00:00|2024-05-02 01:01:40|1|/data/gStorage/a'b.264|5|0|3|-12|3");
  RecFileInfo changed = info;
  changed.FileLength = 5;
  changed.Channel = 9;
  SYSTEMTIME later = DownSvrUtils::MakeSystemTime(2024, 5, 2, 7200);
  // The map now gives 2 for D1, yet the row must keep DownSvrID 1 from its insert.
  GetServerIdMap().Set("D1", 2);
  ASSERT_TRUE(down_file::InsertOrUpdate(nullptr, changed, later, later, "/elsewhere", 1, 3, -12,
                                        7));
  EXPECT_EQ(Count("down_file"), 1);
  // Compared with the first result, TaskEndTime moves from 01:01:40 to 02:00:00 (7200 seconds),
  // Status from 5 to 1 and Error from 0 to 7. Start, path, channel and length stay.
  EXPECT_EQ(db_.Scalar(cols),
            "10001|/mnt/sd1/it's.264|1|4294967295|2|2|2024-05-01 10:00:00|2024-05-02 00:01:00|"
            "2024-05-02 01:00:00|2024-05-02 02:00:00|1|/data/gStorage/a'b.264|1|7|3|-12|3");
  Json::Value row;
  ASSERT_TRUE(down_file::GetFileInfo("10001", "/mnt/sd1/it's.264", "2024-05-01 10:00:00", 3, -12,
                                     row));
  EXPECT_EQ(row["FileLength"].asInt64(), 4294967295LL);
  // In this lookup the sign of the task ID counts: the row was stored with -12, so 12 doesn't find
  // it.
  EXPECT_FALSE(down_file::GetFileInfo("10001", "/mnt/sd1/it's.264", "2024-05-01 10:00:00", 3, 12,
                                      row));
}

// Unlike GetFileInfo, this lookup ignores the sign of the task ID: row a is stored with -21 and
// found with 21. A task ID of 0 and a null or empty device leave that condition out.
TEST_F(DownFile, GetByDownSvrPathFindsFinishedRowsOfThisServer) {
  AddFile("10001", "a", 3, -21, 1, "/data/a.264");
  AddFile("10001", "b", 3, 22, 5, "/data/b.264");
  AddFile("10003", "c", 3, 23, 1, "/data/c.264");
  struct Case { const char* path; int taskId; const char* dev; bool found; } cases[] = {
      {"/data/a.264", 0, nullptr, true},   {"/data/a.264", 21, "10001", true},
      {"/data/a.264", 21, "", true},       {"/data/a.264", 22, "10001", false},
      {"/data/a.264", 21, "10005", false}, {"/data/A.264", 0, nullptr, false},  // case counts
      {"/data/b.264", 0, nullptr, false},  // not finished
      {"/data/c.264", 0, nullptr, false},  // another server's device
  };
  for (const Case& c : cases) {
    Json::Value row;
    std::string path = DownSvrUtils::EscapeSqlString(c.path);
    EXPECT_EQ(down_file::GetByDownSvrPath(path.c_str(), row, c.taskId, c.dev), c.found)
        << c.path << " " << c.taskId;
  }
}

// Rows a to d share task number 31 but differ in type, sign or server. The calls run in sequence,
// so each one starts from the statuses the previous one left.
TEST_F(DownFile, StatusStatements) {
  AddFile("10001", "a", 3, 31, 5);
  AddFile("10001", "b", 4, -31, 5);
  AddFile("10001", "c", 1, 31, 5);
  AddFile("10003", "d", 3, 31, 5);
  // DownLength equals FileLength, which marks task 31 as completely downloaded.
  // SetStatusOfDownloaded goes by this row.
  ASSERT_TRUE(db_.Exec("insert into down_file_task_progress_mem(TaskID, FileLength, DownLength) "
                       "values(31, 10, 10)"));
  EXPECT_TRUE(down_file::SetStatusOfDownloaded(nullptr));
  EXPECT_EQ(FileStatus("a"), 1);
  EXPECT_EQ(FileStatus("b"), 1);
  EXPECT_EQ(FileStatus("c"), 5);  // a plan's file
  EXPECT_EQ(FileStatus("d"), 5);  // another server's device
  // Takes no type, and reaches types 3 and 4 with either sign. Type 1 has its own numbering of
  // tasks, so c stays at 5.
  EXPECT_TRUE(down_file::SetStatusByTask(nullptr, 31, 7));
  EXPECT_EQ(FileStatus("a"), 7);
  EXPECT_EQ(FileStatus("b"), 7);
  EXPECT_EQ(FileStatus("c"), 5);
  // Asks for status 2 unless the row has 7. Row a has 7 and keeps it; in the next call c has 5 and
  // changes.
  EXPECT_TRUE(down_file::SetStatusByTaskIfNot(nullptr, 3, 31, 2, 7));
  EXPECT_EQ(FileStatus("a"), 7);
  EXPECT_TRUE(down_file::SetStatusByTaskIfNot(nullptr, 1, 31, 2, 7));
  EXPECT_EQ(FileStatus("c"), 2);
  // Writes error 9 to rows with status 7. Those are a and b, hence the count of 2.
  EXPECT_TRUE(down_file::SetError(nullptr, 9, 7));
  EXPECT_EQ(db_.Number("select count(*) from down_file where Error=9"), 2);
  EXPECT_TRUE(down_file::SetStatus(nullptr, "10001", "b", "2024-05-01 10:00:00", 4, -31, 3));
  EXPECT_EQ(FileStatus("b"), 3);
  // The key matches row d exactly, but its device is served by D2, so the call succeeds without
  // changing it.
  EXPECT_TRUE(down_file::SetStatus(nullptr, "10003", "d", "2024-05-01 10:00:00", 3, 31, 3));
  EXPECT_EQ(FileStatus("d"), 5);
}

// Only here.264 and the folder itself exist on disk. The other paths are missing, and the device's
// server and the row's status decide whether that is noticed.
TEST_F(DownFile, CheckMissingFilesMarksGoneFilesAndTheirTasks) {
  std::string dir = std::string(NOLT_BINARY_DIR) + "/missing_" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "here.264") << "x";
  ASSERT_TRUE(db_.Exec("insert into down_file_task(ID, DevIDNO, Status, TaskType) values (41, "
                       "'10001', 1, 0), (42, '10001', 1, 0), (43, '10003', 1, 0)"));
  AddFile("10001", "here", 3, 41, 1, dir + "here.264");
  AddFile("10001", "gone", 3, -42, 1, dir + "gone.264");  // a negative task ID
  AddFile("10001", "plan", 1, 42, 1, dir + "plan.264");
  AddFile("10001", "folder", 2, 5, 1, dir);               // a folder counts as present
  AddFile("10003", "theirs", 3, 43, 1, dir + "theirs.264");
  // The file is missing too, but the row has status 2, not 1. It never counted as downloaded, so
  // it isn't checked and task 41 keeps its status.
  AddFile("10001", "failed", 3, 41, 2, dir + "failed.264");
  EXPECT_TRUE(down_file::CheckMissingFiles(nullptr));
  EXPECT_EQ(FileStatus("here"), 1);
  EXPECT_EQ(FileStatus("gone"), 4);
  EXPECT_EQ(FileStatus("plan"), 4);
  EXPECT_EQ(FileStatus("folder"), 1);
  EXPECT_EQ(FileStatus("theirs"), 1);
  EXPECT_EQ(FileStatus("failed"), 2);
  // The tasks in order 41, 42, 43: only 42 goes to 4, reached through the negated ID of "gone". 43
  // belongs to a device of D2.
  EXPECT_EQ(db_.Scalar("select group_concat(Status order by ID) from down_file_task"), "1,4,1");
  // The result tells whether a missing file was found. The marked rows now have status 4 and no
  // longer qualify, so a second run finds none.
  EXPECT_FALSE(down_file::CheckMissingFiles(nullptr));  // nothing more to find
  std::filesystem::remove_all(dir);
}

// Rows count as orphans when no task has their ID, sign ignored. Task 51 keeps the row with -51,
// while 52 doesn't exist.
TEST_F(DownFile, OrphansOfDeletedTasks) {
  ASSERT_TRUE(db_.Exec("insert into down_file_task(ID, DevIDNO, TaskType) values (51, '10001', 0)"));
  AddFile("10001", "kept", 3, -51, 1);
  AddFile("10001", "orphan", 3, 52, 1);
  AddFile("10001", "range", 4, 52, 1);
  AddFile("10003", "theirs", 3, 52, 1);
  ASSERT_TRUE(db_.Exec("insert into down_file_queue(DevIDNO, nCRC, nTaskID, TaskType) values "
                       "('10001', 1, 51, 3), ('10001', 2, 52, 3), ('10003', 3, 52, 3)"));
  // Task type 0 covers the rows of type 3, in the file table and in the queue. "range" has type 4
  // and waits for the call with task type 1 below.
  EXPECT_TRUE(down_file::DeleteOrphans(nullptr, 0));
  EXPECT_EQ(db_.Scalar("select group_concat(RecFile order by RecFile) from down_file"),
            "kept,range,theirs");
  EXPECT_EQ(db_.Scalar("select group_concat(nCRC order by nCRC) from down_file_queue"), "1,3");
  EXPECT_TRUE(down_file::DeleteOrphans(nullptr, 1));
  EXPECT_EQ(db_.Scalar("select group_concat(RecFile order by RecFile) from down_file"),
            "kept,theirs");
}

TEST_F(DownFile, QueueRowsByDateCrcAndTask) {
  ASSERT_TRUE(db_.Exec("insert into down_file_queue(nDatetime, DevIDNO, RecFile, nCRC, nStatus, "
                       "nTaskID, TaskType) values (20240501, '10001', 'a', -5, 3, 1, 1), "
                       "(20240501, '10001', 'b', 6, 1, 2, 2), (20240502, '10001', 'c', 7, 3, 1, 1)"));
  Json::Value rows;
  ASSERT_TRUE(down_file_queue::GetByDate(20240501, "10001", rows));
  ASSERT_EQ(rows.size(), 2u);
  // The order of the rows isn't fixed, so the sum is checked: -5 + 6 = 1.
  EXPECT_EQ(rows[0]["nCRC"].asInt() + rows[1]["nCRC"].asInt(), 1);
  Json::Value none;
  // The quotes must stay part of the device number. If they ended the literal, the condition would
  // be true for all rows.
  EXPECT_FALSE(down_file_queue::GetByDate(20240501, "10001' or '1'='1", none));
  Json::Value row;
  ASSERT_TRUE(down_file_queue::GetByCRC(-5, row));
  EXPECT_EQ(row["RecFile"].asString(), "a");
  // Removes the rows of task 1 with type 1 on both dates, a and c, so b is left.
  EXPECT_TRUE(down_file_queue::DeleteByTask(nullptr, 1, 1));
  EXPECT_EQ(Count("down_file_queue"), 1);
}

// nDatetime holds a date as the number yyyymmdd. The limit is the same day one month earlier, or
// that month's last day if it is shorter, and the limit day itself is kept: 31 March 2024 gives
// 20240229, so 20240228 goes.
TEST_F(DownFile, DeleteBeforeGoesOneMonthBackWithMonthEnds) {
  struct Case { xDateTime now; int lastDeleted, firstKept; } cases[] = {
      {xDateTime(2024, 3, 31, 12), 20240228, 20240229},  // a leap year's February
      {xDateTime(2023, 3, 31, 12), 20230227, 20230228},
      {xDateTime(2024, 5, 15, 0), 20240414, 20240415},
      {xDateTime(2024, 1, 31, 23, 59, 59), 20231230, 20231231},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db_.Exec("delete from down_file_queue"));
    ASSERT_TRUE(db_.Exec("insert into down_file_queue(nDatetime, DevIDNO, nCRC) values (" +
                         std::to_string(c.lastDeleted) + ", 'd', 1), (" +
                         std::to_string(c.firstKept) + ", 'd', 2)"));
    EXPECT_TRUE(down_file_queue::DeleteBefore(nullptr, c.now));
    EXPECT_EQ(db_.Scalar("select group_concat(nDatetime) from down_file_queue"),
              std::to_string(c.firstKept));
  }
  EXPECT_TRUE(down_file_queue::DeleteBefore(nullptr));
}

// "done" has a current time, so only DeleteFinished can remove it, and "stale" is unfinished, so
// only DeleteExpired can. The limit lies between the 4 and 7 seconds used here.
TEST_F(DownFile, ProgressRowsFinishedAndStale) {
  TW_HLOG writer = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
  ASSERT_TRUE(db_.Exec("insert into down_file_progress_mem(DevIDNO, RecFile, FileLength, DownLength, "
                       "updatetime) values ('d', 'done', 10, 10, now()), ('d', 'stale', 10, 1, "
                       "now() - interval 7 second), ('d', 'fresh', 10, 1, now() - interval 4 "
                       "second)"));
  EXPECT_TRUE(down_file_progress_mem::DeleteFinished(writer));
  EXPECT_TRUE(down_file_progress_mem::DeleteExpired(writer));
  // The deletes were handed to the writer, so it is closed first to have them run before the table
  // is read.
  TABLEWELL_CloseLog(writer);
  EXPECT_EQ(db_.Scalar("select group_concat(RecFile) from down_file_progress_mem"), "fresh");
  // The other dialect's clock: a statement this server refuses, so nothing is deleted.
  TABLEWELL_SetDBType(2);
  // With no writer the statement isn't queued, so its failure reaches the caller as false.
  EXPECT_FALSE(down_file_progress_mem::DeleteExpired(nullptr));
  EXPECT_NE(Logged().find("SELECT GETDATE() AS DBSysTime"), std::string::npos) << Logged();
}

}  // namespace
