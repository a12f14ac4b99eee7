// label: db
// fixtures: mariadb
// link: testdb
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/xCrc.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/NewFlow/tests/support/QueueRecords.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

constexpr int kDay = 20240520;

// Builds a search summary for a platform task. The pairs in files are file key and state; the
// cases below use 1 for finished, 2 for failed, 3 for queued, 5 for downloading and 6 for given
// up. bSearchFailed has no parameter here, so a test that needs it sets it on the result.
TaskSearchState Searched(uint32_t total, uint32_t started, uint8_t allSucceeded,
                         std::vector<std::pair<uint32_t, uint8_t>> files = {},
                         uint32_t dayFailure = 0) {
  TaskSearchState s;
  s.bAllSucceeded = allSucceeded;
  s.nTotalRequests = total;
  s.nStartedRequests = started;
  // The count goes under one fixed pair of keys, so a record built here has at most one failure
  // count, and none at all when dayFailure is 0.
  if (dayFailure > 0) s.dayFailures[1][1] = dayFailure;
  for (auto [key, state] : files) s.fileKeys[key].nState = state;
  return s;
}

// Gives each test one manager, a statement writer on the test database and helpers that insert
// task rows. Results reach the database through log_, so a test must call Drain() after the
// manager has decided something and before it reads a row. Task records are keyed by a pair of
// type and ID: 3 goes with rows of down_file_task, 2 with rows of down_task.
class DownloadManagerResults : public DbStatementTest {
 protected:
  void SetUp() override {
    DbStatementTest::SetUp();
    // Tests insert platform tasks with IDs of their own choosing, such as 1 and 2, so rows left by
    // an earlier test would collide with them.
    ASSERT_TRUE(db_.Exec("delete from down_task"));
    log_ = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
    manager_.SetDBLogHandle(log_);
  }
  void TearDown() override {
    Drain();
    DbStatementTest::TearDown();
  }
  // Waits until the writer has run what the manager gave it.
  void Drain() {
    // The manager must let go of the handle before it is closed. Closing is what waits for the
    // queued statements; a new handle is opened afterwards so that the test can go on using the
    // manager.
    manager_.SetDBLogHandle(nullptr);
    if (log_ != nullptr) TABLEWELL_CloseLog(log_);
    log_ = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
    manager_.SetDBLogHandle(log_);
  }
  // Inserts a task and its progress row with 100 of 5000 bytes done. A later DownLength of 5000
  // can therefore only come from a finished result, while 100 means the length was left alone.
  int AddFileTask(const char* dev, int status) {
    EXPECT_TRUE(db_.Exec(std::string("insert into down_file_task(DevIDNO, FilePath, FileLength, "
                                     "Status, TaskType) values('") +
                         dev + "', '/mnt/a.avi', 5000, " + std::to_string(status) + ", 0)"));
    // The insert names no ID, so the database assigns it and the newest row is the one with the
    // highest number.
    const int id = static_cast<int>(db_.Number("select max(ID) from down_file_task"));
    EXPECT_TRUE(db_.Exec("insert into down_file_task_progress_mem(TaskID, FileLength, DownLength, "
                         "CreateTime, UpdateTime) values(" + std::to_string(id) +
                         ", 5000, 100, now(), now())"));
    return id;
  }
  // Returns nothing because ASSERT_TRUE can only be used in a void function; AddFileTask returns
  // an ID and has to use EXPECT_TRUE.
  void AddPlatformTask(int id, const char* dev) {
    ASSERT_TRUE(db_.Exec("insert into down_task(ID, IDNO, Status) values(" + std::to_string(id) +
                         ", '" + dev + "', 0)"));
  }
  long long TaskStatus(int id) {
    return db_.Number("select Status from down_file_task where ID=" + std::to_string(id));
  }
  long long PlatformStatus(int id) {
    return db_.Number("select Status from down_task where ID=" + std::to_string(id));
  }
  // A queue item of a whole-file task in the given state, its record as the task load makes it.
  std::unique_ptr<CFileQueueItem> FileItem(int taskId, int state, int failures = 0) {
    QueueFileInfo r = MakeRecord("/mnt/a.avi", 3, taskId, 5000);
    auto item = std::make_unique<CFileQueueItem>(kDay, "10001", "Bus 7");
    item->SetQueueFileInfo(r);
    // The checksum is taken over the raw bytes of the same record that was just given to the item,
    // so a change to r has to come before both calls.
    item->SetCRC(xCrc32(&r, sizeof(r)));
    item->SetNeedQueueFileInfo(0);
    item->SetStatus(state);
    for (int i = 0; i < failures; ++i) item->IncFailCount();
    return item;
  }
  // Gives the manager the record that RecordItemResult looks up for a whole-file task: its single
  // search is done and it lists no files. The key has to be type 3 with the task's ID, the same
  // pair FileItem puts into its queue record.
  void LoadWholeFileRecord(int taskId) {
    TaskSearchState s = Searched(1, 1, 1);
    s.dayFailures[taskId][0] = 0;
    manager_.MergeTaskRecords({{{3, taskId}, s}});
  }

  // Must stay declared before manager_, which is constructed from it. The limit of 5 is what the
  // day failure counts in the platform cases are measured against.
  ScopedMaxFailed settings_{5};
  CDownloadManager manager_{settings_.get()};
  TW_HLOG log_ = nullptr;
};

// Calls RecordItemResult alone, without UpdateTaskResults, to show that the end of the file is
// enough to decide the task. The rows start at status 5, so a 5 afterwards means that nothing was
// written.
TEST_F(DownloadManagerResults, AWholeFileTaskIsDecidedAsSoonAsItsFileEnds) {
  const struct {
    int itemState;
    long long taskStatus;
    const char* downLength;
  } cases[] = {
      {kQueueFinished, 1, "5000"},   // success: the progress row shows the whole file
      {kQueueGivenUp, 6, "100"},     // given up
      {kQueueCancelled, 7, "100"},   // cancelled and not complete
      {kQueueFailed, 5, "100"},      // may be tried again: nothing decided
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("item state " + std::to_string(c.itemState));
    const int id = AddFileTask("10001", 5);
    LoadWholeFileRecord(id);
    auto item = FileItem(id, c.itemState, 2);
    manager_.RecordItemResult(item.get());
    Drain();
    EXPECT_EQ(TaskStatus(id), c.taskStatus);
    EXPECT_EQ(db_.Scalar("select DownLength from down_file_task_progress_mem where TaskID=" +
                         std::to_string(id)),
              c.downLength);
    // A decided task loses its record; only the failed item, which may be tried again, leaves it
    // in place.
    EXPECT_EQ(manager_.HasTaskRecord(3, id), c.itemState == kQueueFailed);
  }
}

// No task record is merged first, so WriteGivenUpItem has to work from the item alone. It moves
// both the file row and the task row from 5 to 6, and the item's five failures become the
// ErrorCount.
TEST_F(DownloadManagerResults, AGivenUpFileIsWrittenAtOnce) {
  const int id = AddFileTask("10001", 5);
  auto item = FileItem(id, kQueueGivenUp, 5);
  ASSERT_TRUE(db_.Exec("insert into down_file(DevIDNO, RecFile, FileBegTime, TaskType, nTaskID, "
                       "Status) values('10001', '/mnt/a.avi', '2024-05-20 01:00:00', 3, " +
                       std::to_string(id) + ", 5)"));
  manager_.WriteGivenUpItem(item.get());
  Drain();
  EXPECT_EQ(Count("down_file where Status=6"), 1);
  EXPECT_EQ(TaskStatus(id), 6);
  EXPECT_EQ(db_.Number("select ErrorCount from down_file_task_progress_mem where TaskID=" +
                       std::to_string(id)),
            5);
}

// A cancelled task's status is written once: a later pass must not undo a re-arm.
TEST_F(DownloadManagerResults, ACancelledTaskIsNotWrittenAgainAfterARearm) {
  const int id = AddFileTask("10001", 5);
  LoadWholeFileRecord(id);
  auto item = FileItem(id, kQueueCancelled);
  manager_.RecordItemResult(item.get());
  Drain();
  // The 7 must be in the table before the next statement replaces it; otherwise a late write could
  // be mistaken for the second one this test looks for.
  ASSERT_EQ(TaskStatus(id), 7);
  ASSERT_TRUE(db_.Exec("update down_file_task set Status=0 where ID=" + std::to_string(id)));
  manager_.UpdateTaskResults();
  Drain();
  EXPECT_EQ(TaskStatus(id), 0);
}

// The cases follow one order of decision. A failed search gives 2 at once, though the record stays
// while a file is pending. Otherwise unstarted searches or pending files leave the task open. With
// all searches successful, the files decide: 1 if all finished, 2 if one failed. With searches not
// all successful, the task waits until a day's failures reach MaxFailed: with files 7 finished and
// 8 failed, 2 failures leave it open and 5 give status 2.
TEST_F(DownloadManagerResults, PlatformTasksAreDecidedFromSearchesAndFiles) {
  const struct {
    const char* name;
    TaskSearchState record;
    uint8_t searchFailed;
    long long status;  // 0: not decided
    bool stays;
  } cases[] = {
      {"no files, every search succeeded", Searched(2, 2, 1), 0, 1, false},
      {"searches still to start", Searched(3, 2, 1), 0, 0, true},
      {"search failed, a file still queued", Searched(2, 2, 0, {{7, 3}}), 1, 2, true},
      {"search failed, files settled", Searched(2, 2, 0, {{7, 1}, {8, 2}}), 1, 2, false},
      {"all files finished", Searched(2, 2, 1, {{7, 1}, {8, 1}}), 0, 1, false},
      {"one file failed, none pending", Searched(2, 2, 1, {{7, 1}, {8, 2}}), 0, 2, false},
      {"failed file, day failures below MaxFailed", Searched(2, 2, 0, {{7, 1}, {8, 2}}, 2), 0, 0,
       true},
      {"failed file, day failures at MaxFailed", Searched(2, 2, 0, {{7, 1}, {8, 2}}, 5), 0, 2,
       false},
      {"no files, day failures at MaxFailed", Searched(2, 2, 0, {}, 5), 0, 2, false},
      {"no files, day failures below MaxFailed", Searched(2, 2, 0, {}, 4), 0, 0, true},
      // Every file is looked at: the queued third one keeps the task open.
      {"failed, given up and queued", Searched(2, 2, 1, {{7, 2}, {8, 6}, {9, 3}}), 0, 0, true},
      {"a file downloading", Searched(2, 2, 1, {{7, 1}, {8, 5}}), 0, 0, true},
  };
  int id = 100;
  // Copied by value because the table is const and bSearchFailed is still to be filled in.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own ID, starting at 101: records that stay in the manager are looked at
    // again by the UpdateTaskResults calls of later cases.
    ++id;
    AddPlatformTask(id, "10001");
    c.record.bSearchFailed = c.searchFailed;
    manager_.MergeTaskRecords({{{2, id}, c.record}});
    manager_.UpdateTaskResults();
    Drain();
    EXPECT_EQ(PlatformStatus(id), c.status);
    EXPECT_EQ(manager_.HasTaskRecord(2, id), c.stays);
  }
}

// A limit of 0 means no limit. Even 200 day failures leave both tasks open, the second one
// although its file 8 has failed.
TEST_F(DownloadManagerResults, WithoutMaxFailedSearchFailuresNeverFailATask) {
  ScopedMaxFailed unlimited(0);
  CDownloadManager manager(unlimited.get());
  manager.SetDBLogHandle(log_);
  AddPlatformTask(1, "10001");
  AddPlatformTask(2, "10001");
  manager.MergeTaskRecords({{{2, 1}, Searched(1, 1, 0, {}, 200)},
                            {{2, 2}, Searched(1, 1, 0, {{7, 1}, {8, 2}}, 200)}});
  manager.UpdateTaskResults();
  // Drain() detaches only manager_, so this local manager has to give up the shared log_ itself
  // before it is closed.
  manager.SetDBLogHandle(nullptr);
  Drain();
  EXPECT_EQ(PlatformStatus(1), 0);
  EXPECT_EQ(PlatformStatus(2), 0);
  EXPECT_TRUE(manager.HasTaskRecord(2, 1));
  EXPECT_TRUE(manager.HasTaskRecord(2, 2));
}

TEST_F(DownloadManagerResults, MergingKeepsWhatTheStoredRecordKnows) {
  // A platform task still searching takes the newer summary and learns the new files.
  manager_.MergeTaskRecords({{{2, 1}, Searched(4, 1, 1, {{7, 1}})}});
  // File 7 arrives with state 0 but is already stored as finished, while file 8 is unknown so far.
  // All four searches have now started, so it is the files that keep the task open.
  manager_.MergeTaskRecords({{{2, 1}, Searched(4, 4, 1, {{7, 0}, {8, 0}})}});
  // One that has searched everything and never failed keeps its record.
  manager_.MergeTaskRecords({{{2, 2}, Searched(1, 1, 1, {{7, 1}})}});
  // This summary would hold the task open twice over, by its unsuccessful search and by the
  // unsettled file 9. Status 1 below is only possible if the stored record was left as it was.
  manager_.MergeTaskRecords({{{2, 2}, Searched(1, 1, 0, {{9, 0}})}});
  AddPlatformTask(1, "10001");
  AddPlatformTask(2, "10001");
  manager_.UpdateTaskResults();
  Drain();
  EXPECT_EQ(PlatformStatus(1), 0) << "file 8 is new: not settled; file 7 kept its state";
  EXPECT_EQ(PlatformStatus(2), 1) << "the dropped summary's file 9 was never added";
}

TEST_F(DownloadManagerResults, OnlyThisServersTasksAreWritten) {
  const int theirs = AddFileTask("10003", 5);
  AddPlatformTask(1, "10003");
  LoadWholeFileRecord(theirs);
  manager_.MergeTaskRecords({{{2, 1}, Searched(1, 1, 1)}});
  // The item carries device 10001 although the row belongs to 10003. An item like this one is
  // written when the row is for 10001, so it is the device in the row that keeps the result out.
  auto item = FileItem(theirs, kQueueFinished);
  manager_.RecordItemResult(item.get());
  Drain();
  EXPECT_EQ(TaskStatus(theirs), 5);
  EXPECT_EQ(PlatformStatus(1), 0);
  EXPECT_EQ(db_.Scalar("select DownLength from down_file_task_progress_mem where TaskID=" +
                       std::to_string(theirs)),
            "100");
}

}  // namespace
