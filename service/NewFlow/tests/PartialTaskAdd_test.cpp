// label: db
// fixtures: mariadb
// link: testdb
// Entering and cancelling time-range tasks against the real database.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/xTick.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

SYSTEMTIME At(const char* text) { return DownSvrUtils::ParseDateTime(text, "%04d-%02d-%02d %02d:%02d:%02d"); }

class PartialTaskAdd : public DbStatementTest {
 protected:
  void SetUp() override {
    DbStatementTest::SetUp();
    ASSERT_TRUE(db_utils::CheckDownFileProgressMemoryTable(nullptr));
    DownSvrUtils::SetMainDBPool(db_.pool());  // the manager's statement writer
  }
  int Add(const RecFileInfo& rec, const char* begin = "2024-05-01 10:01:00",
          const char* end = "2024-05-01 10:02:00", int user = 1) {
    return manager_.AddTaskToDB(user, "range", rec, At(begin), At(end));
  }
  int Status(int id) { return static_cast<int>(db_.Number("select Status from down_file_task where ID=" + std::to_string(id))); }
  bool WaitFor(const std::function<bool()>& done) {
    const int64_t start = xGetTickCount64();
    while (!done()) {
      if (xGetTickCount64() - start > 10000) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  RecFileInfo rec_ = RecFile("10001", "\\mnt\\sd1\\O'Neil\\cam.264", 24, 5, 1, 36000, 36300, 6000000);
  CPartialDownloadManager manager_;
};

TEST_F(PartialTaskAdd, NewTaskIsTypeOneWithItsRangeAndStatusZero) {
  const int id = Add(rec_);
  ASSERT_GT(id, 0);
  Json::Value row;
  ASSERT_TRUE(db_utils::down_file_task::GetTaskInfo(id, row));
  EXPECT_EQ(1, row["TaskType"].asInt());
  EXPECT_EQ(0, row["Status"].asInt());
  EXPECT_EQ("/mnt/sd1/O'Neil/cam.264", row["FilePath"].asString());
  EXPECT_EQ("2024-05-01 10:01:00", row["PartialDownBeginTime"].asString());
  EXPECT_EQ("2024-05-01 10:02:00", row["PartialDownEndTime"].asString());
  EXPECT_EQ("range", row["Remark"].asString());
  // Another range of the same file is another task; the same range is the same task.
  const int other = Add(rec_, "2024-05-01 10:02:00", "2024-05-01 10:03:00");
  EXPECT_GT(other, id);
  EXPECT_EQ(id, Add(rec_));
}

TEST_F(PartialTaskAdd, UnknownUserIsRefused) {
  EXPECT_EQ(0, Add(rec_, "2024-05-01 10:01:00", "2024-05-01 10:02:00", 99));
  EXPECT_EQ(0, Count("down_file_task"));
}

TEST_F(PartialTaskAdd, ExistingTaskIsReArmedOnlyFromAnEndedState) {
  const int id = Add(rec_);
  ASSERT_GT(id, 0);
  struct Case {
    int status;
    int after;
  };
  // Failed, file gone, given up and cancelled start again; the others keep their state.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 3}, {4, 0}, {5, 5}, {6, 0}, {7, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(db_.Exec("update down_file_task set Status=" + std::to_string(c.status) +
                         " where ID=" + std::to_string(id)));
    EXPECT_EQ(id, Add(rec_)) << "status " << c.status;
    EXPECT_EQ(c.after, Status(id)) << "status " << c.status;
  }
  // The path is matched with either separator and without regard to case.
  RecFileInfo upper = rec_;
  upper.SetFilePath("/MNT/sd1/O'Neil/CAM.264");
  EXPECT_EQ(id, Add(upper));
  EXPECT_EQ(1, Count("down_file_task"));
}

TEST_F(PartialTaskAdd, CancelIsQueuedOnceAndEndsTheTaskUnlessFinished) {
  const int waiting = Add(rec_);
  const int finished = Add(rec_, "2024-05-01 10:03:00", "2024-05-01 10:04:00");
  ASSERT_TRUE(db_.Exec("update down_file_task set Status=1 where ID=" + std::to_string(finished)));
  ASSERT_TRUE(db_.Exec("insert into down_file(DevIDNO, RecFile, FileBegTime, TaskType, nTaskID, Status) "
                       "values('10001', '/mnt/sd1/cam.264', '2024-05-01 10:00:00', 4, " +
                       std::to_string(waiting) + ", 2)"));
  // The finished one has its file (else the manager's start would re-arm it).
  ASSERT_TRUE(db_.Exec("insert into down_file(DevIDNO, RecFile, FileBegTime, TaskType, nTaskID, Status) "
                       "values('10001', '/mnt/sd1/cam.264', '2024-05-01 10:00:00', 4, " +
                       std::to_string(finished) + ", 1)"));
  ASSERT_TRUE(db_.Exec("insert into down_file_task_progress_mem(TaskID, FileLength) values(" +
                       std::to_string(waiting) + ", 6000000)"));
  EXPECT_EQ(1, manager_.CancelTask(waiting));
  EXPECT_EQ(0, manager_.CancelTask(waiting));
  EXPECT_EQ(1, manager_.CancelTask(finished));
  manager_.Start();
  EXPECT_TRUE(WaitFor([&] { return Status(waiting) == 7; }));
  EXPECT_TRUE(WaitFor([&] { return Count("down_file where TaskType=4 and Status=7") == 1 && Count("down_file where Status=1") == 1; }));
  EXPECT_TRUE(WaitFor([&] { return Count("down_file_task_progress_mem") == 0; }));
  manager_.StopAndWait();
  EXPECT_EQ(1, Status(finished));
  // The queue is empty again: the same ID may be queued anew.
  EXPECT_EQ(1, manager_.CancelTask(waiting));
  // A cancelled task is re-armed by a new request while no job of it is being cancelled.
  EXPECT_EQ(waiting, Add(rec_));
  EXPECT_EQ(0, Status(waiting));
}

}  // namespace
