// label: db
// fixtures: mariadb
// link: testdb
#include "service/NewFlow/CFileProgressManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "foundation/xTick.h"
#include "service/NewFlow/CDeviceFileQueue.h"
#include "service/NewFlow/tests/support/QueueRecords.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

constexpr int kDay = 20240520;

// Feeds the mirror from a real queue and lets it write to the test database. The base SetUp runs
// first, because the pool and the table procedure both need db_ to be connected.
class FileProgressManager : public DbStatementTest {
 protected:
  void SetUp() override {
    DbStatementTest::SetUp();
    DownSvrUtils::SetMainDBPool(db_.pool());
    ASSERT_TRUE(db_.Exec("CALL Proc_CheckDownFileProgressMemory_Table()"));
    // The periods are in milliseconds and kept far below the 10 seconds WaitFor allows, so several
    // cycles, snapshots and expiries fit into one wait.
    FileProgressPeriods periods;
    periods.cycleMs = 50;
    periods.snapshotMs = 100;
    periods.expiryMs = 100;
    periods.checkMs = 100;
    mirror_.SetPeriods(periods);
    // The callback reads queue_ through this, so it must not run once the fixture is gone.
    // TearDown stops the mirror, and queue_ is declared before mirror_ and so outlives it.
    mirror_.SetCollectProgress([this](int& count, std::vector<DownProgressInfo>& list) {
      count = queue_.GetProgressInfos(list);
    });
  }
  void TearDown() override {
    // The mirror has to stop before the pool is taken away, or a running cycle could still want
    // the connection that the next line removes.
    mirror_.StopAndWait();
    DownSvrUtils::SetMainDBPool(nullptr);
    DbStatementTest::TearDown();
  }
  // A file being downloaded: picked, a job attached, part of it received.
  CFileQueueItem* Downloading(const std::string& path, int taskType, int taskId, int64_t bytes) {
    // The record is 5000 bytes long. Callers pass fewer bytes than that, since a complete file
    // fills no progress record and would not reach the mirror.
    queue_.AddFiles(kDay, {MakeRecord(path, taskType, taskId, 5000)}, nullptr);
    CFileQueueItem* item = queue_.FindItem(kDay, taskType, taskId);
    EXPECT_NE(item, nullptr);
    item->SetStatus(kQueueDownloading);
    item->SetJobAttached(1);
    item->SetDownSvrPath("/data/gStorage/RECORD_FILE/Bus 7/it's.avi");
    // The block starts at offset 0, so the downloaded length becomes exactly the given number of
    // bytes.
    item->AddDownData(0, static_cast<int32_t>(bytes));
    return item;
  }
  // Asks the database every 20 ms and returns at the first match, so a quick mirror costs little
  // time. After 10 seconds it gives up with false, and the caller's ASSERT ends the test.
  bool WaitFor(const std::string& sql, long long value) {
    const int64_t start = xGetTickCount64();
    while (!xIsTickElapsed(start, int64_t{10000})) {
      if (db_.Number(sql) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  CDeviceFileQueue queue_{"10001"};
  CFileProgressManager mirror_;
};

TEST_F(FileProgressManager, MirrorsTheFilesBeingDownloaded) {
  queue_.SetVehiName("Bus 7");
  queue_.SetDevIP("10.0.0.7");
  Downloading("/mnt/it's.avi", 3, 41, 1200);
  Downloading("/mnt/plan.avi", 1, 9, 300);
  // The task row starts with DownLength 0, so the 1200 expected later can only come from the
  // mirror.
  ASSERT_TRUE(db_.Exec("insert into down_file_task_progress_mem(TaskID, FileLength, DownLength, "
                       "CreateTime, UpdateTime) values(41, 5000, 0, now(), now())"));
  // A finished file's row goes within a cycle.
  ASSERT_TRUE(db_.Exec("insert into down_file_progress_mem(DevIDNO, RecFile, FileLength, "
                       "DownLength, updatetime) values('10001', '/mnt/done.avi', 10, 10, now())"));
  mirror_.Start();
  // The finished row must be gone before the total is checked. Otherwise that row and one mirrored
  // file would also add up to 2.
  ASSERT_TRUE(WaitFor("select count(*) from down_file_progress_mem where RecFile='/mnt/done.avi'",
                      0));
  ASSERT_TRUE(WaitFor("select count(*) from down_file_progress_mem", 2));
  // The doubled quote in the where clause is SQL for the single quote in the path. No task end was
  // set on the item, and the row shows 1970-01-01 00:00:00 for it.
  EXPECT_EQ(db_.Scalar("select concat_ws('|', SvrID, DownLength, DownSvrPath, VehiName, DevIP, "
                       "TaskType, TaskID, TaskEndTime, FileBegTime) from down_file_progress_mem "
                       "where RecFile='/mnt/it''s.avi'"),
            "0|1200|/data/gStorage/RECORD_FILE/Bus 7/it's.avi|Bus 7|10.0.0.7|3|41|"
            "1970-01-01 00:00:00|2024-05-20 01:00:00");
  ASSERT_TRUE(WaitFor("select DownLength from down_file_task_progress_mem where TaskID=41", 1200))
      << "a whole-file task's progress row follows its file";
  EXPECT_EQ(Count("down_file_task_progress_mem where TaskID=9"), 0)
      << "a plan's file gives no task row";

  std::vector<DownRecInfo> list;
  // The count starts at -1 so that a call which leaves it alone is noticed. Two files of one
  // device count as one device.
  int devices = -1;
  mirror_.GetDownloadStatus(devices, list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(devices, 1);
  EXPECT_STREQ(list[0].szDevIDNO, "10001");
  EXPECT_STREQ(list[0].szDevFile, "/mnt/it's.avi");
  EXPECT_EQ(list[0].dwFileLen, 5000u);
  EXPECT_EQ(list[0].dwDownLen, 1200u);
  EXPECT_STREQ(list[0].szVehiName, "Bus 7");
  EXPECT_STREQ(list[0].szDevIP, "10.0.0.7");
  EXPECT_STREQ(list[0].szLocalFile, "/data/gStorage/RECORD_FILE/Bus 7/it's.avi");
}

TEST_F(FileProgressManager, NothingDownloadingGivesAnEmptySnapshot) {
  // The snapshot is taken by a direct call without Start, so no thread is involved and nothing has
  // to be waited for.
  mirror_.TakeSnapshot();
  std::vector<DownRecInfo> list;
  int devices = -1;
  mirror_.GetDownloadStatus(devices, list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(devices, 0);
}

TEST_F(FileProgressManager, TheStatementCarriesTextsUnchanged) {
  DownProgressInfo r;
  memset(&r, 0, sizeof(r));
  r.nSvrID = 3;
  strcpy(r.szDevIDNO, "10'01");
  // In the C++ literal the double backslash is one character. MariaDB by default treats it as an
  // escape in a string, so the statement must escape it as well as the quote for the text to come
  // back unchanged.
  strcpy(r.szFileName, "/mnt/a\\b'c.avi");
  strcpy(r.szLocalPath, "/data/x'y.avi");
  strcpy(r.szVehiName, "O'Brien");
  // 4000000000 is above the signed 32-bit maximum of 2147483647, and printed as signed it would
  // turn negative.
  r.nFileLength = 4000000000u;
  r.nDownLength = 10;
  // Only the year is set; month and day stay 0 from the memset. That is no valid date, and the row
  // gets 1970-01-01 00:00:00 instead of year 2030.
  r.tmTaskEnd.wYear = 2030;
  r.nTaskType = 1;
  r.nTaskID = 5;
  const std::string sql = CFileProgressManager::MakeProgressSQL(r, "123");
  ASSERT_TRUE(db_.Exec(sql)) << sql;
  EXPECT_EQ(db_.Scalar("select concat_ws('|', DevIDNO, RecFile, DownSvrPath, VehiName, "
                       "FileLength, TaskEndTime, Tick) from down_file_progress_mem"),
            "10'01|/mnt/a\\b'c.avi|/data/x'y.avi|O'Brien|4000000000|1970-01-01 00:00:00|123");
}

TEST_F(FileProgressManager, TaskProgressStatementOnlyForNegativeTaskIds) {
  DownProgressInfo r;
  memset(&r, 0, sizeof(r));
  std::string sql;
  r.nTaskID = 5;
  EXPECT_EQ(CFileProgressManager::MakeTaskProgressSQL(r, sql), 0);
  // The field is unsigned, so -5 is held as 4294967291. The statement has to turn it back to
  // signed to hit the row with TaskID -5.
  r.nTaskID = static_cast<uint32_t>(-5);
  r.nFileLength = 100;
  // A zero leaves the stored value alone. With 0 bytes and 3 failures the row 1 1 becomes 1 3:
  // DownLength stays 1 and ErrorCount is replaced, not added to.
  const struct {
    uint32_t down;
    uint32_t failures;
    const char* after;  // DownLength ErrorCount once the row existed as 1 1
  } cases[] = {{50, 0, "50 1"}, {50, 2, "50 2"}, {0, 0, "1 1"}, {0, 3, "1 3"}};
  for (const auto& c : cases) {
    // Each case starts from a fresh row of 1 1, so no result depends on the case before it.
    ASSERT_TRUE(db_.Exec("delete from down_file_task_progress_mem"));
    ASSERT_TRUE(db_.Exec("insert into down_file_task_progress_mem(TaskID, FileLength, DownLength, "
                         "ErrorCount) values(-5, 100, 1, 1)"));
    r.nDownLength = c.down;
    r.nFailCount = c.failures;
    ASSERT_EQ(CFileProgressManager::MakeTaskProgressSQL(r, sql), 1);
    ASSERT_TRUE(db_.Exec(sql)) << sql;
    EXPECT_EQ(db_.Scalar("select concat_ws(' ', DownLength, ErrorCount) from "
                         "down_file_task_progress_mem"),
              c.after);
  }
}

}  // namespace
