// label: e2e
// fixtures: mariadb
// link: testdb testbed_simrec
// The partial download manager's start limits, retries, time-outs, results and cancels,
// against the real database and simrec recorders that play, refuse or stay silent.
#include <gtest/gtest.h>

#include "service/NewFlow/tests/support/PartialEnv.h"

namespace {

class PartialManager : public PartialEnv {
 protected:
  // Tasks of distinct ranges of the day recording, in this order (so in ascending IDs).
  std::vector<int> AddTasks(const std::vector<const char*>& devices) {
    std::vector<int> ids;
    int second = 1;
    for (const char* idno : devices) {
      char begin[32], end[32];
      snprintf(begin, sizeof begin, "10:00:%02d", second);
      snprintf(end, sizeof end, "10:00:%02d", second + 2);
      second += 3;
      ids.push_back(AddTask(idno, begin, end));
      EXPECT_GT(ids.back(), 0);
    }
    return ids;
  }
  long long ProgressColumn(int id, const char* column) {
    return db_.Number(std::string("select ") + column + " from down_file_task_progress_mem where TaskID=" +
                      std::to_string(id));
  }
  std::string FileRow(int id) {
    return db_.Scalar("select concat(TaskType, ',', Status, ',', Error) from down_file where nTaskID=" +
                      std::to_string(id));
  }
  // Long enough for a start that must not happen to show: ten cycles of the manager.
  static void SeveralCycles() { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); }
};

TEST_F(PartialManager, StartsOneTaskACycleWithinTheLimitsOfTheSettings) {
  StartSimRec("silent", "silent");  // every job keeps running
  const struct {
    const char* settings;
    std::vector<const char*> devices;
    std::vector<int> statuses;
  } cases[] = {
      // Two files per device: the third of device A waits while B's starts.
      {"Mode=0\r\nMaxDevice=10\r\nFilePreDevice=2\r\n", {"10001", "10001", "10001", "10005"}, {5, 5, 3, 5}},
      // One device at a time: A's second task and B's wait.
      {"Mode=0\r\nMaxDevice=1\r\nFilePreDevice=2\r\n", {"10001", "10001", "10005"}, {5, 3, 3}},
      // Three files in all.
      {"Mode=1\r\nMaxFile=3\r\nFilePreDevice=6\r\n", {"10001", "10001", "10001", "10005"}, {5, 5, 5, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteSettings(c.settings);
    const std::vector<int> ids = AddTasks(c.devices);
    const int running = static_cast<int>(std::count(c.statuses.begin(), c.statuses.end(), 5));
    Manager().Start();
    ASSERT_TRUE(WaitFor([&] { return Count("down_file_task where Status=5") == running; }));
    SeveralCycles();
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(c.statuses[i], Status(ids[i])) << "task " << i;
    if (&c == &cases[0]) {
      // The status reply lists every running job once its snapshot is taken.
      std::vector<DownRecInfo> list;
      int devices = 0;
      ASSERT_TRUE(WaitFor([&] {
        list.clear();
        Manager().AppendDownloadStatus(devices, list);
        return static_cast<int>(list.size()) == running;
      }));
      EXPECT_EQ(2, devices);
      EXPECT_STREQ("10001", list[0].szDevIDNO);
      EXPECT_STREQ("/sd/a.mp4", list[0].szDevFile);
      EXPECT_EQ(1000000u, list[0].dwFileLen);  // 15000000 bytes x 2 s / 30 s
      EXPECT_EQ(DayFolder("10001") + "10001-1-20240501-100001-100003.mp4", list[0].szLocalFile);
      EXPECT_STREQ("Bus 7", list[0].szVehiName);
      EXPECT_STREQ("127.0.0.1", list[0].szDevIP);
    }
    manager_.reset();
    ASSERT_TRUE(db_.Exec("delete from down_file_task"));
  }
}

TEST_F(PartialManager, ProgressRowOfARunningJobIsWrittenOnlyWhenItChanges) {
  StartSimRec("silent");  // the job runs and its progress stays 0
  const int id = AddTask("10001", "10:00:05", "10:00:10");
  Manager().Start();
  ASSERT_TRUE(WaitStatus(id, 5));
  auto updated = [&] {
    return db_.Scalar("select UpdateTime from down_file_task_progress_mem where TaskID=" + std::to_string(id));
  };
  ASSERT_TRUE(WaitFor([&] { return !updated().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the start's own row is written
  const std::string first = updated();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the row's clock counts seconds
  EXPECT_EQ(first, updated());
}

TEST_F(PartialManager, FailedRunWaitsBeforeItsRetryAndIsGivenUpAtMaxFailed) {
  StartSimRec("busy");  // every playback is refused with GPS_ERR_DEV_SESSION_LIMIT
  const int id = AddTask("10001", "10:00:05", "10:00:10");
  Manager().Start();
  ASSERT_TRUE(WaitFor([&] { return ProgressColumn(id, "ErrorCount") == 1; }));
  EXPECT_TRUE(WaitStatus(id, 3));
  EXPECT_TRUE(WaitFor([&] { return FileRow(id) == "4,2,40"; })) << FileRow(id);
  SeveralCycles();
  EXPECT_EQ(1, ProgressColumn(id, "ErrorCount")) << "started again within the 180000 ms after the error";
  EXPECT_EQ(3, Status(id));
  manager_.reset();
  timings_.nErrorRetryMs = 200;
  Manager().Start();
  EXPECT_TRUE(WaitStatus(id, 6));  // MaxFailed 5
  EXPECT_EQ(5, ProgressColumn(id, "ErrorCount"));
  EXPECT_TRUE(WaitFor([&] { return FileRow(id) == "4,6,40"; })) << FileRow(id);
}

TEST_F(PartialManager, ThirdIdleTimeoutEndsTheTaskAsFailed) {
  timings_.nIdleTimeoutMs = 300;
  StartSimRec("silent");
  const int id = AddTask("10001", "10:00:05", "10:00:10");
  Manager().Start();
  ASSERT_TRUE(WaitStatus(id, 2));
  EXPECT_EQ(3, ProgressColumn(id, "TimeoutCount"));
  EXPECT_EQ(0, ProgressColumn(id, "ErrorCount"));
  EXPECT_TRUE(WaitFor([&] { return FileRow(id) == "4,2,6"; })) << FileRow(id);  // the run still counted as playing
}

TEST_F(PartialManager, RangeWithoutFramesEndsWithoutOutputAs104) {
  StartSimRec();
  const int id = AddTask("10001", "09:59:50", "09:59:55");  // before the recording
  Manager().Start();
  ASSERT_TRUE(WaitStatus(id, 2));
  EXPECT_TRUE(WaitFor([&] { return FileRow(id) == "4,2,104"; })) << FileRow(id);
  EXPECT_TRUE(WaitFor([&] { return Count("down_file_task_progress_mem where TaskID=" + std::to_string(id)) == 0; }));
  EXPECT_FALSE(std::filesystem::exists(DayFolder("10001") + "10001-1-20240501-095950-095955.mp4"));
}

TEST_F(PartialManager, PlaybackEndingBeforeAnyFrameFailsWith104) {
  StartSimRec("empty-play");
  const int id = AddTask("10001", "10:00:05", "10:00:10");
  Manager().Start();
  ASSERT_TRUE(WaitStatus(id, 2));
  EXPECT_TRUE(WaitFor([&] { return FileRow(id) == "4,2,104"; })) << FileRow(id);
  EXPECT_TRUE(WaitFor([&] { return Count("down_file_task_progress_mem where TaskID=" + std::to_string(id)) == 0; }));
  EXPECT_FALSE(std::filesystem::exists(DayFolder("10001") + "10001-1-20240501-100005-100010.mp4"));
}

TEST_F(PartialManager, ConverterThatCannotStartLeavesTheRunToItsTimeOut) {
  timings_.nIdleTimeoutMs = 300;
  StartSimRec();
  // A "MuxSmith" that exists but cannot be run.
  std::filesystem::create_directories(dir_ / "bin");
  WriteWholeFile(dir_ / "bin/MuxSmith", "not a program");
  std::filesystem::permissions(dir_ / "bin/MuxSmith", std::filesystem::perms::owner_read);
  Manager().SetProgramDir(dir_ / "bin/");
  const int id = AddTask("10001", "10:00:05", "10:00:07");
  Manager().Start();
  ASSERT_TRUE(WaitStatus(id, 2));
  EXPECT_EQ(3, ProgressColumn(id, "TimeoutCount"));
  EXPECT_TRUE(WaitFor([&] { return FileRow(id) == "4,2,0"; })) << FileRow(id);  // the playback itself finished
}

TEST_F(PartialManager, RowsThatCannotRunAreNeverStarted) {
  StartSimRec();
  const int empty = AddTask("10001", "10:00:05", "10:00:07");
  const int tooLong = AddTask("10001", "10:00:08", "10:00:10");
  const int oldDate = AddTask("10001", "10:00:11", "10:00:13");
  const int oddName = AddTask("10005", "10:00:14", "10:00:16");
  auto update = [&](int id, const std::string& set) {
    ASSERT_TRUE(db_.Exec("update down_file_task set " + set + " where ID=" + std::to_string(id)));
  };
  update(empty, "FileLength=0");                                     // PartialDownSize 0
  update(tooLong, "PartialDownEndTime='2024-05-01 11:00:00'");       // above FileLength
  update(oldDate, "FileBeginTime='1999-05-01 10:00:00', PartialDownBeginTime='1999-05-01 10:00:11'");
  ASSERT_TRUE(db_.Exec("update account set Name='" + std::string(40, 'n') + "' where account='10005'"));  // no fit
  const int good = AddTask("10001", "10:00:17", "10:00:19");
  Manager().Start();
  ASSERT_TRUE(WaitStatus(good, 1));
  SeveralCycles();
  for (int id : {empty, tooLong, oldDate, oddName}) EXPECT_EQ(0, Status(id)) << "task " << id;
  EXPECT_EQ(0, Count("down_file where nTaskID<>" + std::to_string(good)));
}

TEST_F(PartialManager, CancelEndsAWaitingAndARunningTask) {
  WriteSettings("FilePreDevice=1\r\n");
  StartSimRec("silent");
  const std::vector<int> ids = AddTasks({"10001", "10001"});
  const int running = ids[0], waiting = ids[1];
  Manager().Start();
  ASSERT_TRUE(WaitStatus(running, 5));
  ASSERT_TRUE(WaitStatus(waiting, 3));
  EXPECT_EQ(1, Manager().CancelTask(waiting));
  EXPECT_TRUE(WaitStatus(waiting, 7));

  // While the running job is being cancelled a new request for its range is refused; the
  // cancels behind it keep the manager's thread from stopping the job at once.
  const RecFileInfo rec = Recording("10001");
  const SYSTEMTIME begin = At("2024-05-01 10:00:01"), end = At("2024-05-01 10:00:03");
  EXPECT_EQ(1, Manager().CancelTask(running));
  for (int i = 0; i < 300; ++i) Manager().CancelTask(100000 + i);
  bool refused = false;
  ASSERT_TRUE(WaitFor([&] {
    refused = Manager().AddTaskToDB(1, "", rec, begin, end) == 0;
    return refused || Count("down_file where Status=7 and nTaskID=" + std::to_string(running)) == 1;
  }));
  EXPECT_TRUE(refused) << "the cancel ended before a request could see it";
  EXPECT_TRUE(WaitFor([&] { return FileRow(running) == "4,7,6"; }));
  EXPECT_EQ(7, Status(running));
  // The waiting task was not started when the slot came free.
  SeveralCycles();
  EXPECT_EQ(7, Status(waiting));
  EXPECT_EQ("", FileRow(waiting));
  // Once the job has stopped, the range may be asked for again.
  EXPECT_EQ(running, Manager().AddTaskToDB(1, "", rec, begin, end));
  EXPECT_TRUE(WaitStatus(running, 5));
}

}  // namespace
