// label: e2e
// fixtures: mariadb
// link: testdb testbed_simrec testbed_loginsim
// The download engine as CMainThread runs it, on the real database, simrec and SpoolScribe:
// the search scheduler, the download manager and the progress mirror with their periods
// shortened. A plan, a platform task and whole-file tasks lead to files on disk and to the
// results of their tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/xDateTime.h"
#include "foundation/xTextConvert.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CFileProgressManager.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/NewFlow/tests/support/QueueRecords.h"
#include "service/NewFlow/tests/support/RecorderNetwork.h"
#include "service/core/CMonitorMemory.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

constexpr int kWaitMs = 60000;

// The same YYYY-MM-DD text serves the recorder script, the SQL values and the folder names, so -1
// means yesterday in all of them.
std::string Date(int dayOffset) {
  xDateTime d = xDateTime::AddDays(xDateTime::Now().GetDateOnly(), dayOffset);
  char text[32];
  snprintf(text, sizeof(text), "%04d-%02d-%02d", d.GetYear(), d.GetMonth(), d.GetDay());
  return text;
}

std::string DayFolder(int dayOffset) { return Date(dayOffset); }

class DownloadEngine : public DbStatementTest {
 protected:
  // The base fixture goes first because the pool comes from its db_. Loading the Wi-Fi servers
  // then fills the process-wide station registry, which TearDown clears.
  void SetUp() override {
    DbStatementTest::SetUp();
    DownSvrUtils::SetMainDBPool(db_.pool());
    CFileSearchManager::LoadWifiServers();
  }
  void TearDown() override {
    // The threads have to end before their pool is taken away and the base fixture goes down. A
    // test that leaves early on a failed ASSERT is stopped here too.
    Stop();
    GetWifiStationRegistry().Clear();  // the service frees its stations at the stop as well
    DownSvrUtils::SetMainDBPool(nullptr);
    DbStatementTest::TearDown();
  }

  // A device of this server, online; its recordings are simrec's.
  void AddDevice(const std::string& idno, const std::string& name) {
    ASSERT_TRUE(db_.Exec("insert into account(account, Name) values('" + idno + "', '" + name + "')"));
    ASSERT_TRUE(db_.Exec("insert into down_dev_assignment(DevIDNO, SvrIDNO) values('" + idno + "', 'D1')"));
    ASSERT_TRUE(db_.Exec("insert into dev_status_mem(DevIDNO, Online, GPSTime, IP, NetName, Network, "
                         "UpdateTime, LoginTime) values('" + idno + "', 1, NOW(), '127.0.0.1', '', 2, "
                         "NOW(), NOW())"));
  }
  // `begin` and `end` are seconds of the day: 32400 to 32700 is 09:00:00 to 09:05:00. The tests
  // pass the same times, path and length that the recorder script gives the file.
  RecFileInfo Request(const char* dev, const char* path, int dayOffset, int begin, int end,
                      uint32_t length) {
    xDateTime d = xDateTime::AddDays(xDateTime::Now().GetDateOnly(), dayOffset);
    return RecFile(dev, path, d.GetYear(), d.GetMonth(), d.GetDay(), begin, end, length);
  }

  // The engine threads in CMainThread's order, wired as it wires them.
  void Start(const std::string& download) {
    settings_ = std::make_unique<ScopedSettings>(download, "AutoDownNetworkSupport=2\r\n");
    manager_ = std::make_unique<CDownloadManager>(settings_->get());
    FileSearchPeriods sp;
    sp.cycleMs = 100;
    sp.loadMs = 1000;
    sp.onlineMs = 1000;
    sp.askedMs = 100;
    sp.flushMs = 500;
    sp.parkMs = 0;
    search_.SetPeriods(sp);
    // Both sinks reach manager_ through `this`, so it has to be built before search_ starts and
    // may not be reset while search_ runs.
    search_.SetTaskRecordsSink([this](const TaskSearchStateMap& r) { manager_->MergeTaskRecords(r); });
    search_.SetDBLogHandleSink([this](TW_HLOG log) { manager_->SetDBLogHandle(log); });
    DownloadManagerPeriods mp;
    mp.reloadMs = 500;
    mp.resultsMs = 1000;
    // A failed file is tried again once its ended job is gone: the device stays that long.
    mp.idleDeviceMs = 5000;
    mp.endedJobMs = 300;
    manager_->SetPeriods(mp);
    manager_->SetFileSearchManager(&search_);
    manager_->SetMonitorMemory(&monitor_);
    manager_->SetWriterProgram(xUtf8ToWide(RecorderNetwork::WriterProgram()));
    manager_->SetHasSetSvrWLanAddr();
    FileProgressPeriods pp;
    pp.cycleMs = 100;
    pp.snapshotMs = 200;
    pp.expiryMs = 200;
    progress_.SetPeriods(pp);
    progress_.SetCollectProgress(
        [this](int& count, std::vector<DownProgressInfo>& list) { search_.CollectProgress(count, list); });
    // Threads start only after the periods, sinks and pointers are set, so no cycle runs half
    // wired. The scheduler comes first because the other two draw on it.
    search_.Start();
    manager_->Start();
    progress_.Start();
  }
  void Stop() {
    // This reverses Start: the mirror collects from search_ and the manager holds a pointer to it,
    // so search_ ends last. manager_ is still null when a test fails before Start; the other two
    // are plain members and take the call anyway.
    progress_.StopAndWait();
    if (manager_) manager_->StopAndWait();
    search_.StopAndWait();
  }
  bool WaitNumber(const std::string& sql, long long value, int ms = kWaitMs) {
    // The number has to match at the moment of a poll, so this suits states that last; a value
    // passed through between two polls can be missed.
    return RecorderNetwork::WaitFor([&] { return db_.Number(sql) == value; }, ms);
  }
  std::string Stored(const char* vehicle, const char* dev, int dayOffset, const char* name) {
    return net_.StorageRoot() + "/gStorage/RECORD_FILE/" + vehicle + "(" + dev + ")/" +
           DayFolder(dayOffset) + "/" + name;
  }

  // Members are destroyed from last to first, so manager_ goes before settings_ but after search_
  // and monitor_, whose addresses it was given. TearDown therefore has to end the threads before
  // any member is destroyed.
  RecorderNetwork net_;
  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<CDownloadManager> manager_;
  CFileSearchManager search_;
  CFileProgressManager progress_;
  CMonitorMemory monitor_;
};

TEST_F(DownloadEngine, PlansTasksAndFileTasksEndAsTheirDownloadsDo) {
  AddDevice("10009", "Van 9");
  const std::string today = Date(0), yesterday = Date(-1);
  const uint32_t planSize = 300000, taskSize = 400000, wholeSize = 250000, slowSize = 3000000;
  // slow.mp4 is twelve times the size of whole.mp4 on a device with a set rate, which leaves time
  // to watch and cancel it. The left files do exist on the recorder, so their absence from disk at
  // the end shows that nobody asked for them. plan.mp4 ends nine seconds after midnight, so it
  // lies in the past at nearly any hour of the run.
  ASSERT_TRUE(net_.Start(
      "device 10001\n"
      "file 10001 path=/sd/rec/plan.mp4 date=" + today + " begin=00:00:01 end=00:00:09 size=" +
      std::to_string(planSize) + "\n"
      "file 10001 path=/sd/rec/task.mp4 date=" + yesterday + " begin=10:30:00 end=10:40:00 size=" +
      std::to_string(taskSize) + "\n"
      "device 10005 rate=150000\n"
      "file 10005 path=/sd/rec/whole.mp4 date=" + yesterday + " begin=09:00:00 end=09:05:00 size=" +
      std::to_string(wholeSize) + "\n"
      "file 10005 path=/sd/rec/slow.mp4 date=" + yesterday + " begin=09:10:00 end=09:20:00 size=" +
      std::to_string(slowSize) + "\n"
      "file 10005 path=/sd/rec/left2.mp4 date=" + yesterday + " begin=07:00:00 end=07:01:00 size=1000\n"
      "file 10005 path=/sd/rec/left6.mp4 date=" + yesterday + " begin=07:02:00 end=07:03:00 size=1000\n"
      "file 10005 path=/sd/rec/left7.mp4 date=" + yesterday + " begin=07:04:00 end=07:05:00 size=1000\n"
      "device 10009 drop-after=0\n"
      "file 10009 path=/sd/rec/broken.mp4 date=" + yesterday + " begin=08:00:00 end=08:01:00 size=9000\n"));
  ASSERT_TRUE(db_.Exec("delete from down_plan where DevIDNO<>'10001'"));
  // Seconds 0 to 86399 span a full day and all seven days get the same window, so the plan applies
  // whatever the weekday and hour of the run.
  ASSERT_TRUE(db_.Exec("update down_plan set DownType=2, Day1='0,86399,0,0', Day2='0,86399,0,0', "
                       "Day3='0,86399,0,0', Day4='0,86399,0,0', Day5='0,86399,0,0', "
                       "Day6='0,86399,0,0', Day7='0,86399,0,0' where DevIDNO='10001'"));
  ASSERT_TRUE(db_.Exec("delete from down_task"));
  // The window 10:00 to 11:00 encloses task.mp4 at 10:30 to 10:40. The fixed ID 31 ties the
  // down_file row checked below to this task.
  ASSERT_TRUE(db_.Exec("insert into down_task(ID, IDNO, Channel, Type, Status, BeginTime, EndTime) "
                       "values(31, '10001', 99, 2, 0, '" + yesterday + " 10:00:00', '" + yesterday +
                       " 11:00:00')"));
  // Tasks an earlier run left failed, given up and cancelled wait for a client to ask again.
  for (int status : {2, 6, 7}) {
    ASSERT_TRUE(db_.Exec("insert into down_file_task(UserID, DevIDNO, FilePath, FileLength, Status, TaskType, "
                         "FileBeginTime, FileEndTime) values(1, '10005', '/sd/rec/left" + std::to_string(status) +
                         ".mp4', 1000, " + std::to_string(status) + ", 0, '" + yesterday + " 07:00:00', '" +
                         yesterday + " 07:01:00')"));
  }
  // FilePreDevice=2 leaves room for whole.mp4 and slow.mp4 on 10005 together, and MaxFailed=5 is
  // the ErrorCount at which broken.mp4 is given up.
  Start("[DOWNLOAD]\r\nMaxDay=1\r\nMaxFailed=5\r\nMode=1\r\nMaxFile=8\r\nFilePreDevice=2\r\n");
  const int whole = manager_->AddDownFileTask(1, "", Request("10005", "/sd/rec/whole.mp4", -1, 32400, 32700, wholeSize));
  const int slow = manager_->AddDownFileTask(1, "", Request("10005", "/sd/rec/slow.mp4", -1, 33000, 33600, slowSize));
  const int broken = manager_->AddDownFileTask(1, "", Request("10009", "/sd/rec/broken.mp4", -1, 28800, 28860, 9000));
  ASSERT_GT(whole, 0);
  ASSERT_GT(slow, 0);
  ASSERT_GT(broken, 0);

  // While the slow file runs it is mirrored and listed, with growing lengths.
  ASSERT_TRUE(RecorderNetwork::WaitFor(
      [&] { return db_.Number("select DownLength from down_file_progress_mem where RecFile='/sd/rec/slow.mp4'") > 0; },
      kWaitMs));
  // The status fillers: the mirror's snapshot, or without the mirror the scheduler's queues.
  auto listed = [&](bool mirror) -> int64_t {
    std::vector<DownRecInfo> list;
    int devices = 0;
    if (mirror) {
      progress_.GetDownloadStatus(devices, list);
    } else {
      search_.GetDownloadStatus(devices, list);
    }
    // The result is the listed length, or -1 when the file is absent, so a file listed with 0
    // bytes still counts as listed. A device count of 0 is treated as absent too.
    for (const DownRecInfo& r : list)
      if (std::string(r.szDevFile) == "/sd/rec/slow.mp4" && devices >= 1) return r.dwDownLen;
    return -1;
  };
  auto slowListed = [&] { return listed(true); };
  const int64_t first = slowListed();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(RecorderNetwork::WaitFor([&] { return slowListed() > first; }, kWaitMs));
  EXPECT_GE(listed(false), first);
  EXPECT_TRUE(WaitNumber("select count(*) from down_file_task_progress_mem where TaskID=" +
                             std::to_string(slow) + " and DownLength>0",
                         1));
  // The cancel comes only after the progress checks, which need the file running. Its Status 7 is
  // waited for further down.
  EXPECT_EQ(manager_->CancelDownFileTask(slow), 1);

  // The plan's file and the platform task's file arrive whole.
  ASSERT_TRUE(WaitNumber("select count(*) from down_file where RecFile='/sd/rec/plan.mp4' and TaskType=1 "
                         "and Status=1 and FileLength=" + std::to_string(planSize),
                         1));
  // The expected hash is computed from the path and size, so no reference copy is needed, and a
  // file of the right length with wrong bytes still fails.
  EXPECT_EQ(RecorderNetwork::FileSha256(Stored("Bus 7", "10001", 0, "plan.mp4")),
            RecorderNetwork::PatternSha256("/sd/rec/plan.mp4", 0, planSize));
  ASSERT_TRUE(WaitNumber("select Status from down_task where ID=31", 1));
  ASSERT_TRUE(WaitNumber("select count(*) from down_file where RecFile='/sd/rec/task.mp4' and TaskType=2 "
                         "and nTaskID=31 and Status=1",
                         1));
  EXPECT_EQ(RecorderNetwork::FileSha256(Stored("Bus 7", "10001", -1, "task.mp4")),
            RecorderNetwork::PatternSha256("/sd/rec/task.mp4", 0, taskSize));

  // The whole-file tasks: success, given up after MaxFailed attempts, cancelled.
  ASSERT_TRUE(WaitNumber("select Status from down_file_task where ID=" + std::to_string(whole), 1));
  // A finished task keeps its progress row, here with 250000 bytes, while the cancelled task loses
  // its row, as checked below.
  EXPECT_TRUE(WaitNumber("select DownLength from down_file_task_progress_mem where TaskID=" +
                             std::to_string(whole),
                         wholeSize));
  EXPECT_EQ(RecorderNetwork::FileSha256(Stored("Tram 2", "10005", -1, "whole.mp4")),
            RecorderNetwork::PatternSha256("/sd/rec/whole.mp4", 0, wholeSize));
  ASSERT_TRUE(WaitNumber("select Status from down_file_task where ID=" + std::to_string(broken), 6));
  EXPECT_TRUE(WaitNumber("select ErrorCount from down_file_task_progress_mem where TaskID=" +
                             std::to_string(broken),
                         5));
  ASSERT_TRUE(WaitNumber("select Status from down_file_task where ID=" + std::to_string(slow), 7));
  EXPECT_TRUE(WaitNumber("select count(*) from down_file_task_progress_mem where TaskID=" + std::to_string(slow), 0));
  EXPECT_TRUE(RecorderNetwork::WaitFor([&] { return slowListed() < 0; }, kWaitMs))
      << "a cancelled file leaves the status list";
  // Its row goes once it has not been written for some seconds.
  EXPECT_TRUE(WaitNumber("select count(*) from down_file_progress_mem where RecFile='/sd/rec/slow.mp4'", 0));
  EXPECT_GE(manager_->GetJobSuccessCount(), 3);
  // Checked last, so the engine has had the whole run in which it could have picked these tasks
  // up.
  for (int status : {2, 6, 7}) {
    const std::string name = "left" + std::to_string(status) + ".mp4";
    EXPECT_FALSE(std::filesystem::exists(Stored("Tram 2", "10005", -1, name.c_str()))) << name;
    EXPECT_EQ(db_.Number("select Status from down_file_task where FilePath='/sd/rec/" + name + "'"), status);
  }
}

// Short of memory no download starts; tasks are still loaded and queued.
TEST_F(DownloadEngine, NoJobStartsWhileMemoryIsShort) {
  ASSERT_TRUE(net_.Start("device 10005\nfile 10005 path=/sd/rec/mem.mp4 date=" + Date(-1) +
                         " begin=09:00:00 end=09:05:00 size=70000\n"));
  // Without plans and platform tasks the file task is the only work, so the start counts can be
  // compared exactly.
  ASSERT_TRUE(db_.Exec("delete from down_plan"));
  ASSERT_TRUE(db_.Exec("delete from down_task"));
  // More than the limit of 100 MB, resident.
  auto ballast = std::make_unique<std::vector<char>>(160u << 20, '\1');
  MemoryState state;
  ASSERT_TRUE(CMonitorMemory::ReadMemoryState(&state));
  // 160 << 20 is 167772160 bytes against a limit of 104857600. Filling the vector writes its
  // pages, which brings them into the working set; without this check a count of 0 starts could
  // have another cause.
  ASSERT_GT(state.workingSet, 100u << 20);
  Start("[DOWNLOAD]\r\nOutOfMemorySizeMB=100\r\n");
  const int id = manager_->AddDownFileTask(1, "", Request("10005", "/sd/rec/mem.mp4", -1, 32400, 32700, 70000));
  // Status 3 shows the task loaded and queued. Without this wait, 0 starts could just mean that
  // the manager had not seen it yet.
  ASSERT_TRUE(WaitNumber("select Status from down_file_task where ID=" + std::to_string(id), 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // several cycles of the manager
  EXPECT_EQ(manager_->GetJobStartCount(), 0);
  EXPECT_EQ(db_.Number("select Status from down_file_task where ID=" + std::to_string(id)), 3);
  // Freeing the block lowers the working set, and the task already queued has to start without a
  // new request.
  ballast.reset();
  ASSERT_TRUE(WaitNumber("select Status from down_file_task where ID=" + std::to_string(id), 1));
  EXPECT_EQ(manager_->GetJobStartCount(), 1);
}

}  // namespace
