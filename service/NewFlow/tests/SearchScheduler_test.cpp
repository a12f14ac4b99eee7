// label: db
// fixtures: mariadb
// link: testdb testbed_simrec
// The search scheduler against the real database (schema and demo rows) and simrec: online
// devices, plans and tasks searched into the day queues, limits, time-outs, retries, sweeps
// and releases, with the scheduler's periods shortened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/xCrc.h"
#include "foundation/xDateTime.h"
#include "platform/mediaquay/mediaquay.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/NewFlow/CFileSearchJob.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"
#include "testbed/simrec/SimRecProcess.h"
#include "platform/muxcore/tests/support/ToolTestDir.h"

namespace {

using namespace std::chrono_literals;

// Settings files with the given [DOWNLOAD] and [Settings] lines, registered while alive.
class ScopedSettings {
 public:
  // dir must end with a separator, as the file names are appended to it. Both streams are
  // temporaries that close at the end of their statement, so the text is written out before the
  // settings object is made from that directory.
  ScopedSettings(const std::string& dir, const std::string& download, const std::string& app) {
    std::ofstream(dir + "NoltFetchd.ini") << "[DOWNLOAD]\r\n" << download;
    std::ofstream(dir + "AppConfig.ini") << "[Settings]\r\n" << app;
    m_settings = std::make_unique<CDownSvrSettings>(dir, 0);
    DownSvrSettingsAccess::Register(m_settings.get());
  }
  // Runs before m_settings is destroyed, so the registered pointer does not outlive its object.
  ~ScopedSettings() { DownSvrSettingsAccess::Register(nullptr); }

 private:
  std::unique_ptr<CDownSvrSettings> m_settings;
};

std::string Date(int dayOffset) {
  xDateTime d = xDateTime::AddDays(xDateTime::Now().GetDateOnly(), dayOffset);
  char text[32];
  snprintf(text, sizeof(text), "%04d-%02d-%02d", d.GetYear(), d.GetMonth(), d.GetDay());
  return text;
}

int DayKey(int dayOffset) {
  xDateTime d = xDateTime::AddDays(xDateTime::Now().GetDateOnly(), dayOffset);
  return d.GetYear() * 10000 + d.GetMonth() * 100 + d.GetDay();
}

// Zero periods make the load, the online check and the flush due in every cycle, so one RunCycle
// call does a full round, and a printing period of an hour keeps that step out. maxRunning,
// searchTimeoutMs, searchGapMs, staleMs and offlineReleaseMs keep their defaults until a test
// changes the one it examines.
FileSearchPeriods Fast() {
  FileSearchPeriods p;
  p.loadMs = 0;
  p.onlineMs = 0;
  p.askedMs = 0;
  p.flushMs = 0;
  p.printMs = 3600000;
  p.parkMs = 0;
  return p;
}

// Drives a CFileSearchManager step by step: a test calls Settings, adds rows, starts simrec if
// devices must answer, creates the manager with Sched and then runs the cycles on its own thread.
// Results are read from m_states, which the task-records sink fills, from the device records and
// from the tables. Only the last test lets the manager run its own thread.
class SearchScheduler : public DbStatementTest {
 protected:
  void SetUp() override {
    DbStatementTest::SetUp();
    DownSvrUtils::SetMainDBPool(db_.pool());
  }
  // The scheduler goes first, while the settings and the pool it works with are still registered.
  // The station registry is shared by the whole process, so servers left in it would reach the
  // next test.
  void TearDown() override {
    m_sched.reset();
    GetWifiStationRegistry().Clear();  // as the service's shut-down does
    DownSvrUtils::SetMainDBPool(nullptr);
    m_settings.reset();
    DbStatementTest::TearDown();
  }

  // The old object is destroyed before the new one is built, since its destructor registers a null
  // pointer: in the other order it would take the new settings out of use right after they were
  // registered.
  void Settings(const std::string& download, const std::string& app = "") {
    m_settings.reset();
    m_settings = std::make_unique<ScopedSettings>(m_dir.Path(), download, app);
  }
  void StartSimRec(const std::string& config) {
    ASSERT_TRUE(m_sim.Start(m_dir.Path(), config)) << m_sim.Output();
    MEDIAQUAY_SetDirSvr("127.0.0.1", m_sim.Port());
  }
  // Replaces the manager of an earlier call. The sink merges by key, so a new state of a task
  // overwrites its last one while those of other tasks stay. The lock is needed because the sink
  // can run on a thread other than the test's.
  CFileSearchManager& Sched(const FileSearchPeriods& periods) {
    m_sched = std::make_unique<CFileSearchManager>();
    m_sched->SetPeriods(periods);
    m_sched->SetTaskRecordsSink([this](const TaskSearchStateMap& states) {
      std::lock_guard<std::mutex> lock(m_statesLock);
      for (auto& [key, state] : states) m_states[key] = state;
    });
    return *m_sched;
  }
  // Cycles until the condition holds; false after 20 s of cycles.
  bool CycleUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      m_sched->RunCycle(nullptr);
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // A device of this server on the station's Wi-Fi (or the given network), online now.
  void AddDevice(const std::string& idno, int network = 1, const std::string& netName = "NOLT-YARD",
                 const std::string& updated = "NOW()") {
    ASSERT_TRUE(db_.Exec("insert into account(account, Name) values('" + idno + "', 'Car " + idno + "')"));
    ASSERT_TRUE(db_.Exec("insert into down_dev_assignment(DevIDNO, SvrIDNO) values('" + idno + "', 'D1')"));
    // The update time is put in without quotes because it is an SQL expression, such as NOW() -
    // INTERVAL 61 SECOND; the other texts become literals.
    ASSERT_TRUE(db_.Exec(
        "insert into dev_status_mem(DevIDNO, Online, GPSTime, IP, NetName, Network, UpdateTime, LoginTime) "
        "values('" + idno + "', 1, NOW(), '10.1.1.1', '" + netName + "', " + std::to_string(network) + ", " +
        updated + ", NOW())"));
  }
  // All seven weekdays get the same ranges, so a test behaves alike on whatever day it runs.
  void AddPlan(const std::string& idno, int downType, const std::string& days = "0,86399,0,0") {
    std::string sql = "insert into down_plan(DevIDNO, DownType, Day1, Day2, Day3, Day4, Day5, Day6, Day7) values('" +
                      idno + "', " + std::to_string(downType);
    for (int i = 0; i < 7; ++i) sql += ", '" + days + "'";
    ASSERT_TRUE(db_.Exec(sql + ")"));
  }
  // EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value. The
  // highest ID is taken as that of the new row, which relies on the tests adding tasks one at a
  // time.
  int AddTask(const std::string& idno, int type, const std::string& begin, const std::string& end,
              int alarm = 0, int channel = 99) {
    EXPECT_TRUE(db_.Exec("insert into down_task(IDNO, Channel, Type, Status, AlarmType, BeginTime, EndTime) values('" +
                         idno + "', " + std::to_string(channel) + ", " + std::to_string(type) + ", 0, " +
                         std::to_string(alarm) + ", '" + begin + "', '" + end + "')"));
    return static_cast<int>(db_.Number("select max(ID) from down_task"));
  }
  // The 2 in the key is the task type that queue records of a task carry, where those of a plan
  // have 1. A task not yet reported gives a default state, so HasState is needed to tell the two
  // apart.
  TaskSearchState State(int taskId) {
    std::lock_guard<std::mutex> lock(m_statesLock);
    auto it = m_states.find({2, taskId});
    return it == m_states.end() ? TaskSearchState{} : it->second;
  }
  bool HasState(int taskId) {
    std::lock_guard<std::mutex> lock(m_statesLock);
    return m_states.count({2, taskId}) != 0;
  }
  size_t DayCount(const std::string& idno, int dayKey) {
    std::shared_ptr<CWifiDownDevice> device = m_sched->FindDevice(idno);
    if (!device || !device->GetFileQueue()) return 0;
    return device->GetFileQueue()->GetOrCreateDay(dayKey, nullptr)->GetCount();
  }
  bool Online(const std::string& idno) {
    std::shared_ptr<CWifiDownDevice> device = m_sched->FindDevice(idno);
    return device && device->IsOnline();
  }

  ToolTestDir m_dir;
  SimRecProcess m_sim;
  std::unique_ptr<ScopedSettings> m_settings;
  std::unique_ptr<CFileSearchManager> m_sched;
  std::mutex m_statesLock;
  TaskSearchStateMap m_states;
};

// 10006 is on a foreign SSID and falls into neither mode 0 nor mode 1, only into mode 2. The
// report of 10007 is 61 seconds old, which keeps it out of every mode.
TEST_F(SearchScheduler, OnlineModesSelectTheStationsWifiDevicesTheOthersOrAll) {
  AddDevice("10006", 1, "OTHER-WIFI");
  AddDevice("10007", 2, "", "NOW() - INTERVAL 61 SECOND");  // reported too long ago
  for (const char* idno : {"10001", "10005", "10006", "10007"}) AddPlan(idno, 2);
  const struct {
    int mode;
    bool asked;
    std::set<std::string> online;
  } cases[] = {
      {0, false, {"10001"}},
      {1, false, {"10005"}},
      {2, false, {"10001", "10005", "10006"}},
      {0, true, {"10001", "10005", "10006"}},  // the whole-file load's check, mode 2
  };
  for (const auto& c : cases) {
    Settings("", "AutoDownNetworkSupport=" + std::to_string(c.mode) + "\r\n");
    FileSearchPeriods p = Fast();
    // No pass may start, so the cycles only load the records and set their online state.
    p.maxRunning = 0;
    CFileSearchManager& sched = Sched(p);
    sched.RunCycle(nullptr);
    if (c.asked) {
      FileSearchPeriods later = p;
      // With the regular check an hour away, the second cycle does only the requested check in
      // mode 2; otherwise the configured mode 0 could narrow the set again.
      later.onlineMs = 3600000;
      sched.SetPeriods(later);
      sched.RequestOnlineCheck(2);
      sched.RunCycle(nullptr);  // the records the regular check released come back with the load
    }
    std::set<std::string> online;
    for (const char* idno : {"10001", "10005", "10006", "10007"})
      if (Online(idno)) online.insert(idno);
    EXPECT_EQ(online, c.online) << "mode " << c.mode << (c.asked ? " asked" : "");
    if (Online("10001")) {
      EXPECT_EQ(sched.FindDevice("10001")->GetDevIP(), "127.0.0.1");
    }
    EXPECT_EQ(sched.FindDevice("10002"), nullptr) << "offline devices get no plan record";
    EXPECT_EQ(sched.FindDevice("10003"), nullptr) << "another server's device";
  }
}

TEST_F(SearchScheduler, PlansAndTasksAreSearchedIntoTheDayQueuesAndReachTheTable) {
  Settings("MaxDay=2\r\n");
  const std::string today = Date(0), yesterday = Date(-1);
  StartSimRec("device 10001\n"
              "file 10001 path=/sd/rec/t1.mp4 date=" + today + " begin=00:00:01 end=00:00:02 size=5000 type=2\n"
              "file 10001 path=/sd/pic/t2.jpg date=" + today + " begin=00:00:01 end=00:00:01 size=800\n"
              "file 10001 path=/sd/rec/t3.mp4 date=" + today + " begin=00:00:01 end=00:00:02 size=900 recording=1\n"
              "file 10001 path=/sd/rec/t4.mp4 date=" + today + " begin=00:00:01 end=00:00:02 size=0\n"
              "file 10001 path=/sd/rec/y1.mp4 date=" + yesterday + " begin=12:00:00 end=12:10:00 size=7000\n"
              "file 10001 path=/sd/pic/y2.jpg date=" + yesterday + " begin=10:30:00 end=10:30:00 size=80 type=1 alarm=4\n"
              "file 10001 path=/sd/pic/y3.jpg date=" + yesterday + " begin=10:40:00 end=10:40:00 size=81 type=1 alarm=2\n"
              "file 10001 path=/sd/pic/y4.avi date=" + yesterday + " begin=10:45:00 end=10:45:00 size=82 type=1 alarm=4 attr=1\n");
  ASSERT_TRUE(db_.Exec("update down_plan set DownType=1, Day1='0,86399,0,0', Day2='0,86399,0,0', Day3='0,86399,0,0', "
                       "Day4='0,86399,0,0', Day5='0,86399,0,0', Day6='0,86399,0,0', Day7='0,86399,0,0' where ID=1"));
  ASSERT_TRUE(db_.Exec("delete from down_task"));
  // Type 5 with mask 4 asks for alarm pictures between 10:00 and 11:00. Only y2 passes: y1 is a
  // recording from 12:00, y3 has alarm 2 and 2 & 4 is 0, and y4 has the picture attribute but ends
  // in .avi.
  const int task = AddTask("10001", 5, yesterday + " 10:00:00", yesterday + " 11:00:00", 4);

  CFileSearchManager& sched = Sched(Fast());
  ASSERT_TRUE(CycleUntil([&] { return sched.GetDeviceCount() > 0 && sched.GetRunningCount() == 0 && HasState(task); }));
  std::shared_ptr<CWifiDownDevice> device = sched.FindDevice("10001");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->GetVehiName(), "Bus 7");
  EXPECT_EQ(DayCount("10001", DayKey(0)), 2u) << "t1 and t2; t3 still records, t4 is empty";
  EXPECT_EQ(DayCount("10001", DayKey(-1)), 5u) << "y1..y4 by the plan, y2 by the task";
  CFileQueueItem* byTask = device->GetFileQueue()->FindItem(DayKey(-1), 2, task);
  ASSERT_NE(byTask, nullptr);
  EXPECT_STREQ(byTask->GetQueueFileInfo()->FilePath, "/sd/pic/y2.jpg");
  EXPECT_EQ(byTask->GetQueueFileInfo()->FileAttr, 1);
  // One day and one attribute make one request. The file key is the CRC of the whole queue record,
  // task ID included, so it belongs to the task's copy of y2 and not to the one the plan queued
  // for the same day.
  const TaskSearchState state = State(task);
  EXPECT_EQ(state.nTotalRequests, 1u);
  EXPECT_EQ(state.nStartedRequests, 1u);
  EXPECT_EQ(state.bAllSucceeded, 1);
  EXPECT_EQ(state.bSearchFailed, 0);
  EXPECT_EQ(state.fileKeys.size(), 1u);
  EXPECT_EQ(state.fileKeys.count(xCrc32(byTask->GetQueueFileInfo(), sizeof(QueueFileInfo))), 1u);

  // The flush of the next cycles writes every queued file's row.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Today's 2 records and yesterday's 5 make 7 rows. They are waited for, as a row need not be in
  // the table yet when the cycle returns.
  while (Count("down_file_queue where DevIDNO='10001'") < 7 && std::chrono::steady_clock::now() < deadline) {
    sched.RunCycle(nullptr);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Count("down_file_queue where DevIDNO='10001'"), 7);
  EXPECT_EQ(Count("down_file_queue where DevIDNO='10001' and nDatetime=" + std::to_string(DayKey(-1)) +
                  " and TaskType=2 and nTaskID=" + std::to_string(task) + " and RecFile='/sd/pic/y2.jpg'"),
            1);
  EXPECT_EQ(Count("down_file_queue where DevIDNO='10001' and nStatus=3"), 7);
}

TEST_F(SearchScheduler, AtMostSixPassesRunAndADeviceWaitsItsGapBetweenPasses) {
  Settings("MaxDay=1\r\n");
  ASSERT_TRUE(db_.Exec("delete from down_task"));
  ASSERT_TRUE(db_.Exec("delete from down_plan"));
  std::string config;
  for (int i = 1; i <= 8; ++i) {
    const std::string idno = "2000" + std::to_string(i);
    config += "device " + idno + " silent\n";
    AddDevice(idno);
    AddPlan(idno, 2);
  }
  StartSimRec(config);
  FileSearchPeriods p = Fast();
  // A silent device does not answer, so its pass holds a place until this time-out ends it: of the
  // eight devices six start, and the other two follow when places come free.
  p.searchTimeoutMs = 400;
  CFileSearchManager& sched = Sched(p);
  sched.RunCycle(nullptr);
  EXPECT_EQ(sched.GetRunningCount(), 6u);
  sched.RunCycle(nullptr);
  EXPECT_EQ(sched.GetRunningCount(), 6u) << "the seventh waits for a pass to end";
  ASSERT_TRUE(CycleUntil([&] { return sched.GetRunningCount() == 2; })) << "the last two after the first six";
  ASSERT_TRUE(CycleUntil([&] { return sched.GetRunningCount() == 0; }));
  for (int i = 0; i < 5; ++i) {
    sched.RunCycle(nullptr);
    EXPECT_EQ(sched.GetRunningCount(), 0u) << "every device was searched within its gap";
  }
  // Only the gap kept the devices back. Without it all eight are due at once, and the limit of six
  // applies again.
  p.searchGapMs = 0;
  sched.SetPeriods(p);
  ASSERT_TRUE(CycleUntil([&] { return sched.GetRunningCount() == 6; }));
}

TEST_F(SearchScheduler, ATimedOutPictureSearchGoesOnARecordingSearchEndsThePass) {
  Settings("MaxDay=1\r\n");
  StartSimRec("device 20001 silent\ndevice 20002 silent\n");
  AddDevice("20001");
  AddDevice("20002");
  // The window from 10:00 two days ago to 08:00 yesterday touches two days, so each task has two
  // requests. MaxDay 1 does not cut them, as it limits plans and not a task's own window.
  const int pictures = AddTask("20001", 3, Date(-2) + " 10:00:00", Date(-1) + " 08:00:00");
  const int recordings = AddTask("20002", 2, Date(-2) + " 10:00:00", Date(-1) + " 08:00:00");
  FileSearchPeriods p = Fast();
  p.searchTimeoutMs = 300;
  CFileSearchManager& sched = Sched(p);
  ASSERT_TRUE(CycleUntil([&] {
    return HasState(pictures) && HasState(recordings) && State(pictures).nStartedRequests == 2 &&
           sched.GetRunningCount() == 0;
  }));
  EXPECT_EQ(State(pictures).nTotalRequests, 2u);
  EXPECT_EQ(State(recordings).nTotalRequests, 2u);
  EXPECT_EQ(State(recordings).nStartedRequests, 1u) << "the recording time-out ended the pass";
  // The picture pass moved on after its first time-out, so day 1 and day 2 have one failure each.
  // The recording task is checked for its single failure on day 1, where its pass ended.
  CSearchTaskRegistry* pictureTasks = sched.FindDevice("20001")->GetTaskRegistry();
  EXPECT_EQ(pictureTasks->GetFailureCount(pictures, 1, 1), 1) << "a time-out counts as a failure";
  EXPECT_EQ(pictureTasks->GetFailureCount(pictures, 1, 2), 1);
  EXPECT_EQ(sched.FindDevice("20002")->GetTaskRegistry()->GetFailureCount(recordings, 2, 1), 1);
}

TEST_F(SearchScheduler, AFailedTaskSearchIsRetriedUpToMaxFailed) {
  Settings("MaxFailed=6\r\n");
  StartSimRec("device 20003 busy\n");
  AddDevice("20003");
  const int task = AddTask("20003", 2, Date(-1) + " 10:00:00", Date(-1) + " 11:00:00");
  FileSearchPeriods p = Fast();
  p.searchGapMs = 0;
  CFileSearchManager& sched = Sched(p);
  ASSERT_TRUE(CycleUntil([&] { return HasState(task) && State(task).bSearchFailed; }));
  CSearchTaskRegistry* tasks = sched.FindDevice("20003")->GetTaskRegistry();
  EXPECT_EQ(tasks->GetFailureCount(task, 2, 1), 6);
  EXPECT_EQ(State(task).bAllSucceeded, 0);
  // The task is loaded again in these cycles with unchanged data, which keeps its counter, so at 6
  // of 6 failures it stays barred from searching.
  for (int i = 0; i < 10; ++i) sched.RunCycle(nullptr);
  EXPECT_EQ(tasks->GetFailureCount(task, 2, 1), 6) << "no search after MaxFailed failures";
}

TEST_F(SearchScheduler, GoneTasksAndPlansAreSweptAndTheEmptyRecordGoesAfterItsPeriod) {
  Settings("");
  FileSearchPeriods p = Fast();
  p.maxRunning = 0;
  // Deleted rows empty the registries in the next cycle, but the record itself is kept for this
  // period, so a device whose rows return soon still has its record.
  p.staleMs = 500;
  CFileSearchManager& sched = Sched(p);
  sched.RunCycle(nullptr);
  std::shared_ptr<CWifiDownDevice> device = sched.FindDevice("10001");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->GetTaskRegistry()->GetTaskCount(), 1u);
  EXPECT_EQ(device->GetPlanRegistry()->GetDayCount(), 7u);
  device.reset();
  ASSERT_TRUE(db_.Exec("delete from down_task"));
  ASSERT_TRUE(db_.Exec("delete from down_plan"));
  sched.RunCycle(nullptr);
  device = sched.FindDevice("10001");
  ASSERT_TRUE(device) << "kept until its registries were not loaded for the period";
  EXPECT_EQ(device->GetTaskRegistry()->GetTaskCount(), 0u);
  EXPECT_EQ(device->GetPlanRegistry()->GetDayCount(), 0u);
  device.reset();
  EXPECT_TRUE(CycleUntil([&] { return sched.FindDevice("10001") == nullptr; }));
}

TEST_F(SearchScheduler, AnOfflineRecordGoesAfterItsPeriodButNotWhileItsQueueIsInUse) {
  Settings("");
  FileSearchPeriods p = Fast();
  p.maxRunning = 0;
  p.offlineReleaseMs = 300;
  CFileSearchManager& sched = Sched(p);
  sched.RunCycle(nullptr);
  std::shared_ptr<CWifiDownDevice> device = sched.FindDevice("10001");
  ASSERT_TRUE(device && device->IsOnline());
  QueueFileInfo record{};
  record.SetFilePath("/sd/rec/a.mp4");
  record.SetDevIDNO("10001");
  record.Year = 26;
  record.Month = 12;
  record.Day = 1;
  record.FileLength = 10;
  record.TaskType = 1;
  device->GetFileQueue()->AddFiles(20261201, {record}, nullptr);
  std::shared_ptr<CDeviceFileQueue> held;
  CFileQueueItem* item = sched.GetNextQueuedFile("10001", nullptr, &held);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(held, device->GetFileQueue());
  // From here on the mark alone must hold the record, so the test's own share of the queue is
  // given up right after it.
  item->SetJobAttached(1);  // as a download job does
  held.reset();

  ASSERT_TRUE(db_.Exec("update dev_status_mem set Online=0 where DevIDNO='10001'"));
  sched.RunCycle(nullptr);
  EXPECT_FALSE(device->IsOnline());
  EXPECT_FALSE(device->IsOfflineLongerThan(1800000));
  // The offline period runs from the cycle above that saw Online=0. 400 ms exceeds the 300 ms set,
  // so time is no longer what keeps the record.
  std::this_thread::sleep_for(400ms);  // past the shortened offline period
  for (int i = 0; i < 3; ++i) sched.RunCycle(nullptr);
  EXPECT_TRUE(sched.FindDevice("10001")) << "a download job holds one of its items";

  item->SetJobAttached(0);
  // With the mark gone, a shared pointer to the queue is the second thing that blocks the release.
  // The test's pointer to the device does not block it: the manager lets go, and the record lives
  // on with its last holder.
  std::shared_ptr<CDeviceFileQueue> queue = device->GetFileQueue();
  sched.RunCycle(nullptr);
  EXPECT_TRUE(sched.FindDevice("10001")) << "someone still holds the queue";
  queue.reset();
  sched.RunCycle(nullptr);
  EXPECT_FALSE(sched.FindDevice("10001"));
  EXPECT_EQ(device->GetIDNO(), "10001") << "the last holder keeps the record whole";
  ASSERT_TRUE(device->GetFileQueue());
  CWifiDownDevice* raw = device.get();
  device.reset();
  EXPECT_EQ(raw->GetFileQueue(), nullptr) << "back in its pool, reset";
}

TEST_F(SearchScheduler, StationSsidsGoIntoTheStatementAsEscapedLiterals) {
  Settings("");
  const struct {
    const char* idno;
    const char* netName;
  } devices[] = {{"30001", "yard'1"}, {"30002", "back\\"}, {"30003", "other"}, {"30004", ""}, {"30005", "x"}};
  for (const auto& d : devices) {
    ASSERT_TRUE(db_.Exec("insert into dev_status_mem(DevIDNO, Online, NetName, Network, UpdateTime, LoginTime) "
                         "values('" + std::string(d.idno) + "', 1, '" + DownSvrUtils::EscapeSqlString(d.netName) +
                         "', 1, NOW(), NOW())"));
  }
  // The Ssid column is a list separated by ";", and each part becomes a comparison with NetName.
  // Quotes and backslashes must count as characters of the name: the text with '1'='1 finds none
  // of the five devices instead of all, and x followed by a backslash does not match 30005, whose
  // network is plain x.
  const struct {
    const char* ssids;
    std::set<std::string> found;
  } cases[] = {
      {"yard'1", {"30001"}},
      {"back\\;other", {"30002", "30003"}},
      {"other;", {"30003", "30004"}},  // a trailing ";" adds the empty SSID
      {"a;b;other", {"30003"}},
      {"' or '1'='1", {}},
      {"\\' or 1=1 -- ", {}},
      {"x\\", {}},
  };
  CFileSearchManager& sched = Sched(Fast());
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.Exec("update down_station set Ssid='" + DownSvrUtils::EscapeSqlString(c.ssids) + "' where id=1"));
    ASSERT_EQ(sched.GetDownloadStationSSID(), c.ssids);
    const std::string sql = sched.GetWifiOnlineDevicesSQL(0);
    CDBRecdset rs(nullptr);
    ASSERT_TRUE(rs.Open(sql.c_str(), false)) << c.ssids << ": " << sql;
    std::set<std::string> found;
    for (; !rs.IsEOF(); rs.MoveNext())
      if (std::string(rs.GetString("DevIDNO")).rfind("3000", 0) == 0) found.insert(rs.GetString("DevIDNO"));
    EXPECT_EQ(found, c.found) << c.ssids << ": " << sql;
  }
  // The text is compared exactly, including the last "or" that follows its literal without a
  // blank, which SQL accepts because the quote ends the literal. An empty list gives no statement
  // at all, whereas the trailing ";" above adds a comparison with the empty name.
  EXPECT_NE(CFileSearchManager::BuildWifiOnlineDevicesSQL("a;b;c").find(
                "(NetName = 'a' or NetName = 'b'or NetName = 'c') order by LoginTime desc"),
            std::string::npos);
  EXPECT_EQ(CFileSearchManager::BuildWifiOnlineDevicesSQL(""), "");
}

// Weekdays that do not parse still count as loaded, with zeroed ranges, so seven days give no
// request. The job ends within the cycle, and the start of the search is marked all the same;
// otherwise the device would be handed an empty job in every cycle.
TEST_F(SearchScheduler, APlanWithoutUsableSegmentsGivesAJobThatGoesStraightBack) {
  Settings("");
  ASSERT_TRUE(db_.Exec("delete from down_task"));  // the demo plan's days do not parse
  CFileSearchManager& sched = Sched(Fast());
  const size_t idle = GetFileSearchJobPool().GetIdleCount();
  sched.RunCycle(nullptr);
  std::shared_ptr<CWifiDownDevice> device = sched.FindDevice("10001");
  ASSERT_TRUE(device && device->IsOnline());
  EXPECT_EQ(device->GetPlanRegistry()->GetDayCount(), 7u);
  EXPECT_EQ(sched.GetRunningCount(), 0u);
  EXPECT_EQ(sched.GetParkedCount(), 0u);
  EXPECT_EQ(GetFileSearchJobPool().GetIdleCount(), idle);
  EXPECT_FALSE(device->IsSearchDue(600000)) << "its turn comes again after the gap";
}

// Forces one order of events: the hand-over keeps the job lock inside the sink, SearchNext then
// wants that lock to stop yesterday's search, and a file callback queues up behind it. The stop
// must not wait for running callbacks while it holds the lock, or neither could go on.
TEST_F(SearchScheduler, AStopWhileACallbackWaitsForTheJobLockEndsAndKeepsOldFilesOut) {
  Settings("");
  const std::string yesterday = Date(-1), today = Date(0);
  std::string config = "device 40001 file-gap=150\n";
  for (int i = 0; i < 6; ++i) {
    config += "file 40001 path=/sd/rec/y" + std::to_string(i) + ".mp4 date=" + yesterday +
              " begin=10:00:00 end=10:01:00 size=100\n";
    config += "file 40001 path=/sd/rec/t" + std::to_string(i) + ".mp4 date=" + today +
              " begin=00:00:00 end=00:00:01 size=100\n";
  }
  StartSimRec(config);
  std::shared_ptr<CWifiDownDevice> device = AcquireSharedWifiDownDevice("40001");
  ASSERT_TRUE(device);
  // From midnight yesterday until now makes two day requests, yesterday's and today's, so the
  // second SearchNext has one search to stop and another to start.
  device->GetTaskRegistry()->AddTask(1, 99, 2, xDateTime(DownSvrUtils::ParseDateTime(
                                                     (yesterday + " 00:00:00").c_str(), "%04d-%02d-%02d %02d:%02d:%02d")),
                                     xDateTime::Now(), 0);
  std::mutex m;
  std::condition_variable cv;
  bool inSink = false, release = false;
  // inSink tells the test that the lock is held, and release lets the hand-over go on. release
  // stays true afterwards, so later calls of the sink pass straight through.
  device->SetTaskRecordsSink([&](const TaskSearchStateMap&) {
    std::unique_lock<std::mutex> lock(m);
    inSink = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  CFileSearchJob* job = GetFileSearchJobPool().Get();
  job->Init(device);
  job->SearchNext();  // yesterday
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (job->GetFoundFiles().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(job->GetFoundFiles().empty());

  // The hand-over holds the job lock in the sink while a stop and a file callback wait for it.
  std::thread handOver([&] { job->AddOneDaySearchResultToDownloader(nullptr); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return inSink; });
  }
  // The stop waits for the lock first, then the next file's callback (the lock wakes its
  // waiters in turn, so the stop goes first).
  auto next = std::async(std::launch::async, [&] { job->SearchNext(); });  // stops yesterday's search
  std::this_thread::sleep_for(50ms);   // the stop waits
  // 400 ms spans two of the 150 ms gaps between simrec's files, so a callback has time to arrive
  // behind the stop.
  std::this_thread::sleep_for(400ms);  // a file arrives and its callback waits
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  handOver.join();
  // A normal return from the test would hang here, as the future's destructor waits for the same
  // call to finish; _Exit ends the process without running it.
  if (next.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the stop waits for a callback that waits for the stop's lock";
    std::_Exit(1);
  }
  const auto idleBy = std::chrono::steady_clock::now() + 20s;
  while (!job->IsIdle() && std::chrono::steady_clock::now() < idleBy) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(job->IsIdle());
  // Six files, all of today: late callbacks of yesterday's stopped search must be dropped and not
  // mixed into the new day's list.
  const std::vector<QueueFileInfo> files = job->GetFoundFiles();
  EXPECT_EQ(files.size(), 6u);
  for (const QueueFileInfo& f : files) EXPECT_EQ(f.GetDayKey(), DayKey(0)) << f.FilePath;
  job->Reset();
  GetFileSearchJobPool().Put(job, kObjPoolTrimIntervalMs);
}

TEST_F(SearchScheduler, TheThreadSearchesHandsOverItsLogAndItsEndWritesEveryQueue) {
  Settings("MaxDay=1\r\n");
  ASSERT_TRUE(db_.Exec("delete from down_task"));
  ASSERT_TRUE(db_.Exec("update down_plan set DownType=2, Day1='0,86399,0,0', Day2='0,86399,0,0', Day3='0,86399,0,0', "
                       "Day4='0,86399,0,0', Day5='0,86399,0,0', Day6='0,86399,0,0', Day7='0,86399,0,0' where ID=1"));
  StartSimRec("device 10001\nfile 10001 path=/sd/rec/a.mp4 date=" + Date(0) +
              " begin=00:00:00 end=00:00:01 size=5000\n");
  FileSearchPeriods p;  // the service's periods, but a short cycle
  p.cycleMs = 20;
  CFileSearchManager& sched = Sched(p);
  std::atomic<int> handles{0};
  // Set before Start, as the log writer is handed over just once. The counter is atomic because
  // the sink can run on the manager's thread while the test reads it.
  sched.SetDBLogHandleSink([&](TW_HLOG log) { handles += log != nullptr ? 1 : 0; });
  sched.Start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (DayCount("10001", DayKey(0)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(DayCount("10001", DayKey(0)), 1u);
  EXPECT_EQ(handles, 1) << "the manager gets the thread's log writer once";
  EXPECT_EQ(Count("down_file_queue where DevIDNO='10001'"), 0) << "the 60 s flush is not due yet";
  // The stop writes what the periodic flush has not, so the row is there as soon as the call
  // returns, and the device records are given back too.
  sched.StopAndWait();
  EXPECT_EQ(Count("down_file_queue where DevIDNO='10001' and RecFile='/sd/rec/a.mp4'"), 1);
  EXPECT_EQ(sched.GetDeviceCount(), 0u) << "every record is given back at the end";
}

}  // namespace
