// label: db
// fixtures: mariadb
// link: testdb
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <memory>
#include <string>

#include "foundation/xCrc.h"
#include "service/NewFlow/CDownloadJobStartup.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/NewFlow/tests/support/QueueRecords.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

// Covers creating, re-arming and cancelling whole-file tasks. Each test builds its own manager, so
// no running job or queued cancel carries over. A job in these tests points to a queue item owned
// by the test, which is why items are declared before the manager and outlive it.
class DownloadManagerTasks : public DbStatementTest {
 protected:
  // The counts of 4 errors and 2 timeouts are there so that a reset to zero can be seen. The times
  // 01:00:00 and 01:02:05 are seconds 3600 and 3725 of the day, the values the tests pass to
  // RecFile. The path is put into the statement as it stands, so it must not contain a quote.
  int StoreTask(const char* dev, const char* path, int status) {
    EXPECT_TRUE(db_.Exec(std::string("insert into down_file_task(UserID, DevIDNO, FilePath, "
                                     "FileLength, Status, TaskType, FileBeginTime, FileEndTime) "
                                     "values(1, '") +
                         dev + "', '" + path + "', 5000, " + std::to_string(status) +
                         ", 0, '2024-05-20 01:00:00', '2024-05-20 01:02:05')"));
    const int id = static_cast<int>(db_.Number("select max(ID) from down_file_task"));
    EXPECT_TRUE(db_.Exec("insert into down_file_task_progress_mem(TaskID, FileLength, DownLength, "
                         "ErrorCount, TimeoutCount, CreateTime, UpdateTime) values(" +
                         std::to_string(id) + ", 5000, 100, 4, 2, now(), now())"));
    return id;
  }
  // Joins both counters into one text, so a single comparison such as "4/2" or "0/0" checks that
  // they were kept or reset together.
  std::string Progress(int id) {
    return db_.Scalar("select concat(ErrorCount, '/', TimeoutCount) from "
                      "down_file_task_progress_mem where TaskID=" + std::to_string(id));
  }
  // Runs AddDownFileTask with a real statement writer and waits until it has run everything.
  int Add(CDownloadManager& manager, int user, const RecFileInfo& file) {
    TW_HLOG log = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
    manager.SetDBLogHandle(log);
    const int id = manager.AddDownFileTask(user, "remark", file);
    manager.SetDBLogHandle(nullptr);
    // Closing comes after the manager has let go of the handle and waits for the queued
    // statements, so the caller can query the tables as soon as Add returns.
    TABLEWELL_CloseLog(log);
    return id;
  }

  // A queue item picked for download, of a plan (1) or a whole-file task (3).
  static std::unique_ptr<CFileQueueItem> Picked(int taskType, int taskId) {
    QueueFileInfo r = MakeRecord("/mnt/sd/rec.avi", taskType, taskId, 5000);
    auto item = std::make_unique<CFileQueueItem>(r.GetDayKey(), "10001", "Bus 7");
    item->SetQueueFileInfo(r);
    item->SetCRC(xCrc32(&r, sizeof(r)));
    item->SetNeedQueueFileInfo(0);
    item->SetStatus(kQueueDownloading);
    return item;
  }
  // The item's job in the manager's running table, as a start-up that succeeded leaves it.
  static CDownloadJob* Running(CDownloadManager& manager, CFileQueueItem* item) {
    auto* startup = new CDownloadJobStartup(item, &manager);
    // The job is fetched first because the start-up object is handed over to the manager two steps
    // later and is not touched after that.
    CDownloadJob* job = startup->GetJob();
    job->UpdateDataTick();  // as its download's start does
    manager.OnJobStartup(startup, 1);
    return job;
  }

  ScopedSettings settings_{""};
};

// 0 is the answer for a refused task, and the refusal must leave no row behind. The other tests
// add their files as user 1.
TEST_F(DownloadManagerTasks, AnUnknownUserGetsNoTask) {
  CDownloadManager manager(settings_.get());
  EXPECT_EQ(Add(manager, 99, RecFile("10001", "/mnt/a.avi", 2024, 5, 20, 3600, 3725, 5000)), 0);
  EXPECT_EQ(Count("down_file_task"), 0);
}

TEST_F(DownloadManagerTasks, ANewFileGetsAWaitingRow) {
  CDownloadManager manager(settings_.get());
  // The length is above 2147483647, so it would not survive a signed 32-bit value on its way to
  // the table. The path has backslashes, which are stored as slashes, and a quote, which has to
  // reach the row unharmed.
  const int id = Add(manager, 1, RecFile("10001", "D:\\rec\\it's.avi", 2024, 5, 20, 3600, 3725,
                                         3000000000LL));
  ASSERT_GT(id, 0);
  EXPECT_EQ(db_.Scalar("select concat(Status, ' ', TaskType, ' ', FilePath, ' ', FileLength) "
                       "from down_file_task where ID=" + std::to_string(id)),
            "0 0 D:/rec/it's.avi 3000000000");
  // The length differs too, 5000 against 3000000000, and the answer is still the same ID: it plays
  // no part in recognising a task.
  EXPECT_EQ(Add(manager, 1, RecFile("10001", "d:/REC/IT'S.avi", 2024, 5, 20, 3600, 3725, 5000)),
            id)
      << "the same device and path, whatever the case and separators, is the same task";
  EXPECT_NE(Add(manager, 1, RecFile("10005", "D:/rec/it's.avi", 2024, 5, 20, 3600, 3725, 5000)),
            id)
      << "another device's file is another task";
}

// An existing row answers its own id; by its status it is re-armed or left alone.
TEST_F(DownloadManagerTasks, AnExistingRowIsReArmedOrLeftByItsStatus) {
  // Statuses 2, 4, 6 and 7 go back to 0 with both counters cleared; 0, 1, 3 and 5 keep their
  // status and their counters. Whichever way it goes, the answer is the existing ID.
  const struct {
    int status;
    int statusAfter;
    const char* progressAfter;  // ErrorCount/TimeoutCount
  } cases[] = {
      {0, 0, "4/2"}, {1, 1, "4/2"}, {3, 3, "4/2"}, {5, 5, "4/2"},  // waiting, done or running
      {2, 0, "0/0"}, {4, 0, "0/0"}, {6, 0, "0/0"},                 // failed, file gone, given up
      {7, 0, "0/0"},  // cancelled, with no job still cancelling
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status));
    // Both tables are emptied for each case, because the check at the end expects exactly one task
    // row.
    ASSERT_TRUE(db_.Exec("delete from down_file_task"));
    ASSERT_TRUE(db_.Exec("delete from down_file_task_progress_mem"));
    const int id = StoreTask("10001", "/mnt/sd/rec.avi", c.status);
    CDownloadManager manager(settings_.get());
    // The backslashes name the stored /mnt/sd/rec.avi, so the call has to find that row and not
    // insert a second one.
    EXPECT_EQ(Add(manager, 1, RecFile("10001", "\\mnt\\sd\\rec.avi", 2024, 5, 20, 3600, 3725,
                                      5000)),
              id);
    EXPECT_EQ(db_.Number("select Status from down_file_task where ID=" + std::to_string(id)),
              c.statusAfter);
    EXPECT_EQ(Progress(id), c.progressAfter);
    EXPECT_EQ(Count("down_file_task"), 1);
  }
}

TEST_F(DownloadManagerTasks, AReArmThatCannotBeWrittenAnswersNothing) {
  const int id = StoreTask("10001", "/mnt/sd/rec.avi", 6);
  CDownloadManager manager(settings_.get());
  // The trigger refuses updates of the task table only. The progress table could still be written,
  // so its unchanged counts show that they are reset only after the task row has been re-armed.
  ASSERT_TRUE(db_.Exec("create trigger no_rearm before update on down_file_task for each row "
                       "signal sqlstate '45000' set message_text='refused'"));
  EXPECT_EQ(Add(manager, 1, RecFile("10001", "/mnt/sd/rec.avi", 2024, 5, 20, 3600, 3725, 5000)),
            0);
  // Dropped before the checks so that the refusal does not outlast this test and hit other updates
  // of the table.
  ASSERT_TRUE(db_.Exec("drop trigger no_rearm"));
  EXPECT_EQ(db_.Number("select Status from down_file_task where ID=" + std::to_string(id)), 6);
  EXPECT_EQ(Progress(id), "4/2") << "the counts stay when the re-arm failed";
}

// A cancelled task is refused while its own job still cancels; a plan's job of the same
// number is another task's.
TEST_F(DownloadManagerTasks, ACancelledTaskWaitsForItsCancellingJob) {
  // Both jobs carry the same task number and are cancelling; only the type differs. Type 3 makes
  // Add answer 0 and leaves the row at 7, type 1 lets the row go back to 0.
  const struct {
    int jobTaskType;
    bool refused;
  } cases[] = {{3, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("job of task type " + std::to_string(c.jobTaskType));
    ASSERT_TRUE(db_.Exec("delete from down_file_task"));
    const int id = StoreTask("10001", "/mnt/sd/rec.avi", 7);
    auto item = Picked(c.jobTaskType, id);
    CDownloadManager manager(settings_.get());
    Running(manager, item.get())->SetCancel();
    // The row has to be at 7 when Add is called, whatever starting and cancelling the job did to
    // it, so that the answer depends on the job alone.
    ASSERT_TRUE(db_.Exec("update down_file_task set Status=7 where ID=" + std::to_string(id)));
    const int answer = Add(manager, 1, RecFile("10001", "/mnt/sd/rec.avi", 2024, 5, 20, 3600, 3725, 5000));
    EXPECT_EQ(answer, c.refused ? 0 : id);
    EXPECT_EQ(db_.Number("select Status from down_file_task where ID=" + std::to_string(id)),
              c.refused ? 7 : 0);
  }
}

// CancelDownFileTask is given just a number, and a plan's job with that same number is running
// beside the task's. Only the job of type 3 may be stopped.
TEST_F(DownloadManagerTasks, ACancelReachesOnlyTheWholeFileTasksJob) {
  const int id = StoreTask("10001", "/mnt/sd/rec.avi", 5);
  auto plan = Picked(1, id);
  auto task = Picked(3, id);
  // Opened outside the block so that it outlives the manager. Closing it after the block waits for
  // the cancel's statements, and only then are the rows checked.
  TW_HLOG log = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
  {
    CDownloadManager manager(settings_.get());
    CDownloadJob* planJob = Running(manager, plan.get());
    Running(manager, task.get());
    manager.SetDBLogHandle(log);
    manager.Start();
    EXPECT_EQ(manager.CancelDownFileTask(id), 1);
    // The cancel is carried out after the call has returned, so the test polls, for at most 500
    // times 10 ms, or about five seconds.
    for (int i = 0; i < 500 && task->GetStatus() != kQueueCancelled; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(task->GetStatus(), kQueueCancelled);
    // A second wait is needed because the item's status can change before the job leaves the
    // running table. The count then drops from 2 to 1, the plan's job.
    for (int i = 0; i < 500 && manager.GetRunningJobCount() != 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager.GetRunningJobCount(), 1u) << "the cancelled job is reaped";
    EXPECT_FALSE(planJob->IsCancel());
    EXPECT_EQ(plan->GetStatus(), kQueueDownloading);
    manager.StopAndWait();  // stops the plan's job too
  }
  TABLEWELL_CloseLog(log);
  EXPECT_EQ(db_.Number("select Status from down_file_task where ID=" + std::to_string(id)), 7);
  // StoreTask inserted a progress row for this task, so a count of 0 means the cancel deleted it.
  EXPECT_EQ(Count("down_file_task_progress_mem where TaskID=" + std::to_string(id)), 0);
}

// The manager is not started, so nothing takes the cancels out of the queue. Neither number has a
// row or a job, which shows that queueing does not depend on them. Repeating 12 after 13 was added
// checks that the whole queue is searched, not just its last entry.
TEST_F(DownloadManagerTasks, ACancelIsQueuedOnce) {
  CDownloadManager manager(settings_.get());
  EXPECT_EQ(manager.CancelDownFileTask(12), 1);
  EXPECT_EQ(manager.CancelDownFileTask(13), 1);
  EXPECT_EQ(manager.CancelDownFileTask(12), 0) << "already queued";
  EXPECT_EQ(manager.CancelDownFileTask(13), 0);
}

}  // namespace
