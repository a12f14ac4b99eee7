// label: redis
// fixtures: redis
// link: testbed_loginsim testbed_simrec
// The server-directed device download end to end: loginsim as the platform server hands out
// devices, tasks and plans, simrec serves the recordings, the fixture's Redis carries the
// frame queues; the day download, the device download and the manager on top.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "foundation/tests/support/TestProgramCopy.h"
#include "foundation/ProgramLocation.h"
#include "service/devicedownload/CDayDownload.h"
#include "service/devicedownload/CDeviceDownload.h"
#include "service/devicedownload/CMgrDownload.h"
#include "service/devicedownload/tests/support/DeviceDownloadWorld.h"

namespace {

using namespace ddtest;

// Builds the answer to request 3: two 32-bit counts, then 316 bytes per device with its id at the
// start. The second count is what remains after the first: owner 1 with three ids gives 1 and 2 in
// 8 + 948 = 956 bytes. An id must be shorter than 316 characters to keep its terminating zero.
std::vector<uint8_t> DeviceReply(int32_t owner, const std::vector<std::string>& idnos) {
  std::vector<uint8_t> r(8 + 316 * idnos.size(), 0);
  const int32_t alloc = static_cast<int32_t>(idnos.size()) - owner;
  memcpy(r.data(), &owner, 4);
  memcpy(r.data() + 4, &alloc, 4);
  for (size_t i = 0; i < idnos.size(); ++i) memcpy(r.data() + 8 + 316 * i, idnos[i].c_str(), idnos[i].size());
  return r;
}

DownDevStatus Status(const char* vehicle) {
  DownDevStatus s{};
  SetFieldText(s.szVehiName, sizeof s.szVehiName, vehicle);
  SetFieldText(s.szDevIP, sizeof s.szDevIP, "10.0.0.7");
  return s;
}

// Builds the answer to request 16: the count, the status at byte 4, and the tasks of 688 bytes
// from byte 172. The count is passed separately and is not checked against the vector, so callers
// must keep the two equal.
std::vector<uint8_t> TaskReply(int32_t count, const DownDevStatus& status,
                               const std::vector<DownTaskInfo>& tasks) {
  std::vector<uint8_t> r(172 + 688 * tasks.size(), 0);
  memcpy(r.data(), &count, 4);
  memcpy(r.data() + 4, &status, sizeof status);
  // An empty vector may return a null pointer from data(), which memcpy must not be given even for
  // zero bytes.
  if (!tasks.empty()) memcpy(r.data() + 172, tasks.data(), 688 * tasks.size());
  return r;
}

// Builds the answer to request 7, always 580 bytes: a flag of 1, the plan from byte 4 and the
// status from byte 444.
std::vector<uint8_t> PlanReply(const DownPlanInfo& plan, const DownDevStatus& status) {
  std::vector<uint8_t> r(580, 0);
  const int32_t has = 1;
  memcpy(r.data(), &has, 4);
  memcpy(r.data() + 4, &plan, sizeof plan);
  memcpy(r.data() + 444, &status, sizeof status);
  return r;
}

// Every weekday searches 00:50 to 01:30 in its first window.
DownPlanInfo EveryDayPlan(int downType) {
  DownPlanInfo plan{};
  // Times are seconds of the day: 3000 is 50 minutes and 5400 is 90 minutes. The other windows of
  // each day stay zero.
  for (DownPlanDay& d : plan.days) {
    d.nBegin1 = 3000;
    d.nEnd1 = 5400;
  }
  plan.nDownType = downType;
  return plan;
}

// Makes one line of the simrec configuration. It ends in a newline, so lines can be joined after a
// device line. Type 2 marks a recording and type 1 a picture, as the callers use them.
std::string FileLine(const char* idno, const std::string& path, const SYSTEMTIME& day,
                     const char* begin, const char* end, int size, int type = 2) {
  return std::string("file ") + idno + " path=" + path + " date=" + DateText(day) + " begin=" +
         begin + " end=" + end + " size=" + std::to_string(size) + " type=" + std::to_string(type) + "\n";
}

// Linux lists one entry per live thread in this directory, so comparing two counts shows whether a
// test left threads running.
int Threads() { return CountEntries("/proc/self/task"); }

// Gives each test its own world with Redis, the login server and default answers. A test adds the
// simulated recorder, and replies for requests 3, 7 and 16 where it needs them, before it creates
// the object under test.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.StartRedis());
    ASSERT_TRUE(world.StartLogin());
    // One plan day means today alone. The test of the day order raises this to 3.
    world.context.getMaxDay = [] { return 1; };
    int32_t notDown = 0;
    // Request 9 is sent once per file before its download, and the zero in this answer lets the
    // file be fetched. The empty answers below serve the file report (11), the device status
    // report (5) and the finished task report (18).
    ASSERT_TRUE(world.Reply(9, 0, &notDown, 4));
    ASSERT_TRUE(world.Reply(11, 0));
    ASSERT_TRUE(world.Reply(5, 0));
    ASSERT_TRUE(world.Reply(18, 0));
  }
  // gtest calls TearDown even after a failed ASSERT in the body, so the mark means that the test
  // ended, not that it passed.
  void TearDown() override { TestProgramCopy::MarkDone(); }
  // Example: vehicle "Bus 1" and device DEV1 give gStorage/RECORD_FILE/Bus 1(DEV1)/, then the date
  // and the file name. An empty vehicle leaves "(DEV1)" as the folder.
  std::string StoredFile(const char* vehicle, const char* idno, const SYSTEMTIME& day,
                         const char* name, const char* type = "RECORD_FILE") {
    return world.Disk() + "gStorage/" + type + "/" + vehicle + "(" + idno + ")/" + DateText(day) + "/" + name;
  }
  DeviceDownloadWorld world;
};

TEST_F(FlowTest, DISABLED_ManagerTakesDevicesUpToMaxDeviceAndReportsThem) {
  const SYSTEMTIME today = Today();
  ASSERT_TRUE(world.StartSimRec("device DEV1\n" + FileLine("DEV1", "/sd/a.264", today, "01:00:00", "01:05:00", 200000) +
                                FileLine("DEV1", "/sd/b.jpg", today, "01:06:00", "01:06:01", 3000, 1) +
                                "device DEV2\n" + FileLine("DEV2", "/sd/c.264", today, "01:10:00", "01:15:00", 150000) +
                                "device DEV3\n"))
      << world.SimOutput();
  // The server's answer below offers three devices, so the manager itself has to turn the third
  // away.
  world.context.getMaxDevice = [] { return 2; };
  const auto devices = DeviceReply(1, {"DEV1", "DEV2", "DEV3"});
  ASSERT_TRUE(world.Reply(3, 0, devices.data(), devices.size()));
  const auto tasks = TaskReply(0, Status("Bus 1"), {});
  ASSERT_TRUE(world.Reply(16, 0, tasks.data(), tasks.size()));
  const auto plan = PlanReply(EveryDayPlan(1), Status("Bus 1"));  // recordings and pictures
  ASSERT_TRUE(world.Reply(7, 0, plan.data(), plan.size()));
  // Counted before the manager exists, so the check after its scope covers all threads it started.
  const int threads = Threads();
  {
    CMgrDownload mgr(world.context);
    ASSERT_TRUE(mgr.GetDeviceFromServer());
    const DownRequest ask = world.NextRequest(3);
    ASSERT_EQ(ask.payload.size(), 12u);
    const int32_t want[3] = {2, 2, 0};
    EXPECT_EQ(memcmp(ask.payload.data(), want, 12), 0);
    EXPECT_TRUE(mgr.IsDeviceHeld("DEV1"));
    EXPECT_TRUE(mgr.IsDeviceHeld("DEV2"));
    EXPECT_FALSE(mgr.IsDeviceHeld("DEV3"));  // over MaxDevice
    EXPECT_EQ(mgr.GetDeviceCount(), 2);
    // The session is logged by its first 4 characters only.
    const std::string session = SIGNON_GetSession();
    // A session of 4 characters or fewer would appear whole in the masked log line, and the search
    // for the full session below would then fail for the wrong reason.
    ASSERT_GT(session.size(), 4u);
    std::string log;
    for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(GetExeDir()) + "Log"))
      if (e.is_regular_file()) log += ReadFile(e.path().string());
    EXPECT_NE(log.find("DownSvr Session=" + session.substr(0, 4) + "****, IP="), std::string::npos);
    EXPECT_EQ(log.find(session), std::string::npos);

    mgr.SendDownloadingDevices();  // never within 10 s of the last attempt
    EXPECT_EQ(mgr.GetLiveSenders(), 0);
    EXPECT_TRUE(mgr.IsSendNow());
    // The test's clock is moved instead of waiting, so the same call that did nothing above is now
    // due.
    world.MoveClock(CMgrDownload::kSendAttemptMs);
    mgr.SendDownloadingDevices();
    DownRequest list = world.NextRequest(5);
    // The three lists are, in order, finished devices, devices stopped for silence and devices
    // still downloading. Both devices have just been taken, so they belong in the third.
    EXPECT_EQ(list.payload, BuildDownStatusRequest({}, {}, {"DEV1", "DEV2"}));
    // The report goes out in the background, so both the cleared flag and the end of the sender
    // have to be waited for.
    ASSERT_TRUE(WaitFor([&] { return !mgr.IsSendNow() && mgr.GetLiveSenders() == 0; }));

    const std::string a = StoredFile("Bus 1", "DEV1", today, "a.264");
    const std::string b = StoredFile("Bus 1", "DEV1", today, "b.jpg", "JPEG_FILE");
    const std::string c = StoredFile("Bus 1", "DEV2", today, "c.264");
    // Waiting for the full sizes comes first, because comparing the contents of a file that is
    // still growing would fail. The 30 seconds cover three transfers.
    ASSERT_TRUE(WaitFor([&] {
      return ReadFile(a).size() == 200000 && ReadFile(b).size() == 3000 && ReadFile(c).size() == 150000;
    }, 30000)) << ReadFile(a).size() << " " << ReadFile(b).size() << " " << ReadFile(c).size();
    // Once the days are done, each device's status is its vehicle line alone.
    ASSERT_TRUE(WaitFor([&] {
      std::vector<DownRecInfo> status;
      int32_t n = 0;
      mgr.GetDownloadStatus(&n, status);
      return n == 2 && status.size() == 2 && status[0].dwFileLen == 0 && status[1].dwFileLen == 0;
    }));
    EXPECT_EQ(ReadFile(StoredFile("Bus 1", "DEV1", today, "a.264")), Pattern("/sd/a.264", 200000));
    EXPECT_EQ(ReadFile(StoredFile("Bus 1", "DEV1", today, "b.jpg", "JPEG_FILE")), Pattern("/sd/b.jpg", 3000));
    EXPECT_EQ(ReadFile(StoredFile("Bus 1", "DEV2", today, "c.264")), Pattern("/sd/c.264", 150000));
    EXPECT_EQ(mgr.GetHeldCount(), 2u);  // nothing stops a device but the manage pass
    // Both finish their one plan day; the next pass stops and reports them as finished.
    ASSERT_TRUE(WaitFor([&] {
      // Each poll moves the clock by a whole manage interval, so the pass is due on every call.
      // The number of polls needed depends on how soon the two devices finish.
      world.MoveClock(CMgrDownload::kManageMs);
      mgr.ManageDownload(nullptr);
      return mgr.GetHeldCount() == 0;
    }, 30000));
    // One pass or two, as the devices finished: each report lists finished devices only.
    std::set<std::string> finished;
    // With no sender left, every report is on its way or delivered, and the loop below can collect
    // them without missing a late one.
    ASSERT_TRUE(WaitFor([&] { return mgr.GetLiveSenders() == 0; }));
    // A request with subType 0 means that none arrived, which ends the loop. Later rounds wait
    // only briefly because the reports have been sent by then.
    for (list = world.NextRequest(5); list.subType; list = world.NextRequest(5, 200)) {
      std::vector<std::string> lists[3];
      ASSERT_TRUE(ReadDownStatusRequest(list.payload.data(), list.payload.size(), lists));
      // Rebuilding the request from the parsed lists must give the same bytes, so the report holds
      // nothing beyond the three lists.
      EXPECT_EQ(list.payload, BuildDownStatusRequest(lists[0], lists[1], lists[2]));
      EXPECT_TRUE(lists[1].empty() && lists[2].empty());
      finished.insert(lists[0].begin(), lists[0].end());
    }
    EXPECT_EQ(finished, (std::set<std::string>{"DEV1", "DEV2"}));
    // Starting from -1 shows that both counts were really written as 0.
    int32_t nDevices = -1, nFiles = -1;
    mgr.GetDownloadCounts(&nDevices, &nFiles);
    EXPECT_EQ(nDevices, 0);
    EXPECT_EQ(nFiles, 0);
    // The files were reported to the platform server, each once.
    EXPECT_EQ(world.Requests(11).size(), 3u);
  }
  // The manager is destroyed at the end of the scope above, and its threads may take a moment to
  // disappear, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return Threads() <= threads; })) << Threads() << " > " << threads;
  EXPECT_EQ(world.OpenWorldFiles(), std::vector<std::string>{});
  EXPECT_EQ(world.LeftKeys(), 0);
}
// The test is named here without its DISABLED_ prefix. Rename both together, or the name no longer
// matches a test.
DD_COPY_TEST(Flow, ManagerTakesDevicesUpToMaxDeviceAndReportsThem)

TEST_F(FlowTest, DISABLED_SilentDeviceIsStoppedAndReportedAndStopsAreBounded) {
  ASSERT_TRUE(world.StartSimRec("device DEV1\ndevice DEV2\ndevice DEV3\n")) << world.SimOutput();
  // Without an answer about tasks the devices never reach a search, so no file activity refreshes
  // their state during this test.
  ASSERT_TRUE(world.Reply(16, 1));  // the platform server does not answer the task request
  const int threads = Threads();
  {
    CMgrDownload mgr(world.context);
    ASSERT_EQ(mgr.StartWork(), 1);
    for (const char* idno : {"DEV1", "DEV2", "DEV3"}) ASSERT_TRUE(mgr.TakeDevice(std::string(idno)));
    EXPECT_EQ(world.NextRequest(16).payload.size(), 128u);

    mgr.StopDeviceDownload("DEV2");
    mgr.StopDeviceDownload("NOSUCH");
    EXPECT_FALSE(mgr.IsDeviceHeld("DEV2"));
    // A stopped device leaves the held ones at once but is kept in the stopped list. The unknown
    // id adds nothing, so the count is 1 and not 2.
    EXPECT_EQ(mgr.GetStoppedCount(), 1u);

    // DEV3 stays busy with the server; DEV1 falls silent.
    world.context.stateTable->SetStateAt("DEV3", DeviceDownloadStateTable::kSearching, true,
                                         world.context.Now() + 130000);
    // DEV3 was stamped above with the time the clock reaches here, so the pass sees it as active
    // just now. DEV1 has been quiet for the whole 130 seconds. Moving the clock before the stamp
    // would make DEV3 130 seconds ahead of it.
    world.MoveClock(130000);
    mgr.ManageDownload(nullptr);
    EXPECT_FALSE(mgr.IsDeviceHeld("DEV1"));
    EXPECT_TRUE(mgr.IsDeviceHeld("DEV3"));
    DeviceDownloadStateTable::Entry entry;
    // Stopping a silent device also removes its entry from the state table.
    EXPECT_FALSE(world.context.stateTable->GetEntry("DEV1", &entry));
    const DownRequest list = world.NextRequest(5);
    EXPECT_EQ(list.payload, BuildDownStatusRequest({}, {"DEV1"}, {}));
    EXPECT_EQ(mgr.StopWork(), 1);
    // DEV1 and DEV2 were both waiting in the stopped list, and StopWork has to empty it and let go
    // of DEV3 as well.
    EXPECT_EQ(mgr.GetStoppedCount(), 0u);  // freed with the thread
    EXPECT_FALSE(mgr.IsDeviceHeld("DEV3"));
  }
  EXPECT_TRUE(WaitFor([&] { return Threads() <= threads; })) << Threads() << " > " << threads;
}
DD_COPY_TEST(Flow, SilentDeviceIsStoppedAndReportedAndStopsAreBounded)

TEST_F(FlowTest, DISABLED_DayDownloadSearchOrderDuplicatesAndFileLimit) {
  const SYSTEMTIME today = Today();
  std::string config = "device DEV1\n";
  // Five recordings of 30 seconds, one minute apart from 01:00:00. Their sizes run from 100000 to
  // 100004, so a file stored under another's name fails the comparison.
  for (int i = 0; i < 5; ++i)
    config += FileLine("DEV1", "/sd/f" + std::to_string(i) + ".264", today,
                       ("01:0" + std::to_string(i) + ":00").c_str(),
                       ("01:0" + std::to_string(i) + ":30").c_str(), 100000 + i);
  config += FileLine("DEV1", "/sd/p.jpg", today, "01:20:00", "01:20:01", 2000, 1);
  ASSERT_TRUE(world.StartSimRec(config)) << world.SimOutput();
  CDayDownload day(world.context);
  // Type 1: recordings, then pictures; two overlapping windows find the recordings twice.
  const int32_t windows[6] = {3600, 3700, 4000, 5400, 0, 0};
  ASSERT_TRUE(day.StartWork("DEV1", today.wYear, today.wMonth, today.wDay, windows, 1, 0));
  // A second start while the first is running is refused and must not disturb it, as the results
  // below show.
  EXPECT_FALSE(day.StartWork("DEV1", today.wYear, today.wMonth, today.wDay, windows, 1, 0));
  ASSERT_TRUE(WaitFor([&] { return day.IsDone(); }, 30000));
  EXPECT_FALSE(day.IsFailed());
  // The recordings (2) are handled before the pictures (1).
  EXPECT_EQ(day.GetFileAttrs(), (std::vector<int32_t>{2, 1}));
  // Two file types times two windows give 4 searches. The window left at zero adds none.
  EXPECT_EQ(day.GetSearchCount(), 4);
  // Six files are waiting, yet no more than two were ever downloaded at the same time.
  EXPECT_EQ(day.GetMaxRunning(), 2);
  EXPECT_EQ(world.Requests(9).size(), 6u);  // each file once
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".264";
    // No vehicle name is given to the day download here, so the folder name starts with the
    // bracket.
    EXPECT_EQ(ReadFile(StoredFile("", "DEV1", today, name.c_str())), Pattern("/sd/" + name, 100000 + i));
  }
  EXPECT_TRUE(day.StopWork());
  EXPECT_EQ(day.GetStopRequest(), 2);  // the worker has ended

  // Windows whose begin is not below their end are skipped without a search.
  const int32_t empty[6] = {5400, 3000, 5400, 2000, 0, 0};
  // The same object can be started again once StopWork has returned true. A day with nothing to
  // search ends as done, not as failed.
  ASSERT_TRUE(day.StartWork("DEV1", today.wYear, today.wMonth, today.wDay, empty, 2, 0));
  ASSERT_TRUE(WaitFor([&] { return day.IsDone(); }));
  EXPECT_FALSE(day.IsFailed());
  EXPECT_EQ(day.GetSearchCount(), 0);
  EXPECT_TRUE(day.StopWork());
}
DD_COPY_TEST(Flow, DayDownloadSearchOrderDuplicatesAndFileLimit)

TEST_F(FlowTest, DISABLED_DeviceRunsItsTasksThenItsPlanDaysOldestFirst) {
  world.context.getMaxDay = [] { return 3; };
  const SYSTEMTIME d2 = DaysAgo(2), d1 = DaysAgo(1), d0 = DaysAgo(0);
  // Times decide which step fetches which file. t.264 at 05:00 lies inside the task's 04:00 to
  // 06:00 and outside the plan's window, which ends at 3900 seconds (01:05). The other three start
  // at 01:00, inside the plan's window and outside the task.
  ASSERT_TRUE(world.StartSimRec("device DEV1\n" + FileLine("DEV1", "/sd/t.264", d1, "05:00:00", "05:01:00", 4000) +
                                FileLine("DEV1", "/sd/a.264", d2, "01:00:00", "01:01:00", 5000) +
                                FileLine("DEV1", "/sd/b.264", d1, "01:00:00", "01:01:00", 6000) +
                                FileLine("DEV1", "/sd/c.264", d0, "01:00:00", "01:01:00", 7000)))
      << world.SimOutput();
  DownTaskInfo past{}, future{};
  past.nTaskID = 41;
  past.nDownType = 2;
  past.tmBegin = d1;
  past.tmBegin.wHour = 4;
  past.tmEnd = d1;
  past.tmEnd.wHour = 6;
  future = past;
  future.nTaskID = 42;
  // DaysAgo(-1) is tomorrow, so this task lies wholly in the future and is dropped.
  future.tmBegin = DaysAgo(-1);
  future.tmEnd = DaysAgo(-1);
  // The future task comes first in the list, which shows that dropping it does not keep the next
  // one from running.
  const auto tasks = TaskReply(2, Status("Van"), {future, past});
  ASSERT_TRUE(world.Reply(16, 0, tasks.data(), tasks.size()));
  // Only the three weekdays of the plan days have a window, each its own.
  DownPlanInfo plan{};
  for (const SYSTEMTIME& d : {d2, d1, d0}) {
    // Three days in a row fall on three different weekdays, so no entry is written twice. A plan
    // day that looked up the wrong weekday would mostly find an empty window and miss its file.
    plan.days[d.wDayOfWeek].nBegin1 = 3000;
    plan.days[d.wDayOfWeek].nEnd1 = 3900;
  }
  plan.nDownType = 2;
  const auto planReply = PlanReply(plan, Status("Van"));
  // Replies of one type are used in the order they were added: the first request gets the failure,
  // the next one the plan.
  ASSERT_TRUE(world.Reply(7, 1));  // the first plan request fails: asked again 30 s later
  ASSERT_TRUE(world.Reply(7, 0, planReply.data(), planReply.size()));

  CDeviceDownload device(world.context);
  DownDevInfo info{};
  SetFieldText(info.raw, sizeof info.raw, "DEV1");
  device.SetDownDeviceInfo(info);
  device.StartWork();
  const DownRequest done = world.NextRequest(18);
  ASSERT_EQ(done.payload.size(), 8u);
  // The report names the task, 41, followed by a 1.
  const int32_t want[2] = {41, 1};
  EXPECT_EQ(memcmp(done.payload.data(), want, 8), 0);
  EXPECT_EQ(ReadFile(StoredFile("Van", "DEV1", d1, "t.264")), Pattern("/sd/t.264", 4000));
  ASSERT_FALSE(world.NextRequest(7).payload.empty());
  EXPECT_TRUE(world.NoRequestWithin(7, 300));  // not before 30 s
  // The clock stood still during the wait above, so only this step makes the second request due.
  world.MoveClock(CDeviceDownload::kRequestRetryMs);
  ASSERT_FALSE(world.NextRequest(7).payload.empty());
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return device.GetPlanResult(&status); }, 30000));
  // The device ends with 3 when its plan days are through. A failed task gives 4 in the next test.
  EXPECT_EQ(status, 3);
  EXPECT_EQ(device.GetPlanDaysStarted(), 3);
  EXPECT_EQ(ReadFile(StoredFile("Van", "DEV1", d2, "a.264")), Pattern("/sd/a.264", 5000));
  EXPECT_EQ(ReadFile(StoredFile("Van", "DEV1", d1, "b.264")), Pattern("/sd/b.264", 6000));
  EXPECT_EQ(ReadFile(StoredFile("Van", "DEV1", d0, "c.264")), Pattern("/sd/c.264", 7000));
  // NextRequest has already taken the report of task 41, so nothing being left means that task 42
  // sent none.
  EXPECT_EQ(world.Requests(18).size(), 0u);  // the dropped task is never reported
  device.StopWork();
}
DD_COPY_TEST(Flow, DeviceRunsItsTasksThenItsPlanDaysOldestFirst)

TEST_F(FlowTest, DISABLED_FailedTaskEndsTheDeviceWithoutAReport) {
  // The device is known to the recorder but offline, so each search for it fails.
  ASSERT_TRUE(world.StartSimRec("device DEV1 offline\n")) << world.SimOutput();
  DownTaskInfo task{};
  task.nTaskID = 7;
  task.nDownType = 2;
  task.tmBegin = DaysAgo(1);
  task.tmEnd = DaysAgo(1);
  // Begin and end fall on the same date, so the task covers a single day and one failed day is
  // enough to end it.
  task.tmEnd.wHour = 23;
  const auto tasks = TaskReply(1, Status("Van"), {task});
  ASSERT_TRUE(world.Reply(16, 0, tasks.data(), tasks.size()));
  CDeviceDownload device(world.context);
  DownDevInfo info{};
  SetFieldText(info.raw, sizeof info.raw, "DEV1");
  device.SetDownDeviceInfo(info);
  device.StartWork();
  int status = 0;
  // Three failed searches, a minute apart, fail the day and with it the device.
  ASSERT_TRUE(WaitFor([&] {
    // Each poll jumps over the pause between two searches, so the three attempts do not take real
    // minutes.
    world.MoveClock(CDayDownload::kSearchRetryMs);
    return device.GetPlanResult(&status);
  }, 30000));
  EXPECT_EQ(status, 4);
  // The task phase counts as done even though its task failed, so this flag alone does not mean
  // success. Look at the status as well.
  EXPECT_TRUE(device.IsTaskPhaseDone());
  EXPECT_TRUE(world.Requests(18).empty());
  EXPECT_TRUE(world.Requests(7).empty());  // the plan is skipped
}
DD_COPY_TEST(Flow, FailedTaskEndsTheDeviceWithoutAReport)

TEST_F(FlowTest, DISABLED_CleanStopInTheMiddleOfDownloadsLeavesNothingBehind) {
  const SYSTEMTIME today = Today();
  // The limited rate and the two files of 20000000 bytes keep the downloads unfinished when the
  // stop comes. With small files the final size check would fail.
  ASSERT_TRUE(world.StartSimRec("device DEV1 rate=1000000\n" +
                                FileLine("DEV1", "/sd/a.264", today, "01:00:00", "01:05:00", 20000000) +
                                FileLine("DEV1", "/sd/b.264", today, "01:06:00", "01:07:00", 20000000)))
      << world.SimOutput();
  const auto tasks = TaskReply(0, Status("Bus 1"), {});
  ASSERT_TRUE(world.Reply(16, 0, tasks.data(), tasks.size()));
  const auto plan = PlanReply(EveryDayPlan(2), Status("Bus 1"));
  ASSERT_TRUE(world.Reply(7, 0, plan.data(), plan.size()));
  const int threads = Threads();
  const std::string a = StoredFile("Bus 1", "DEV1", today, "a.264");
  {
    CMgrDownload mgr(world.context);
    ASSERT_EQ(mgr.StartWork(), 1);
    ASSERT_TRUE(mgr.TakeDevice(std::string("DEV1")));
    // Both files on their way: bytes in the file and frames in Redis.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(a).size() > 0; }, 20000));
    // The files must be open at this moment. Otherwise finding none open after the stop would
    // prove nothing.
    EXPECT_FALSE(world.OpenWorldFiles().empty());
  }
  // No stop is called in this test: the manager's destructor alone has to end the downloads, close
  // the files and remove the Redis keys.
  EXPECT_TRUE(WaitFor([&] { return Threads() <= threads; })) << Threads() << " > " << threads;
  EXPECT_EQ(world.OpenWorldFiles(), std::vector<std::string>{});
  EXPECT_EQ(world.LeftKeys(), 0);
  EXPECT_LT(ReadFile(a).size(), 20000000u);  // it was stopped, not finished
}
DD_COPY_TEST(Flow, CleanStopInTheMiddleOfDownloadsLeavesNothingBehind)

// No Redis needed: the devices taken never get as far as a file.
TEST(Manager, AsksForDevicesOnlyLoggedInEveryTenSecondsAndBelowMaxDevice) {
  DeviceDownloadWorld world;
  world.context.getMaxDevice = [] { return 1; };
  {
    CMgrDownload offline(world.context);
    // The clock is moved past the interval first, so the missing login is the only reason left for
    // not asking.
    world.MoveClock(CMgrDownload::kDeviceAttemptMs);
    offline.GetDeviceDownload();  // not logged in: nothing
    EXPECT_EQ(offline.GetHeldCount(), 0u);
  }
  ASSERT_TRUE(world.StartLogin());
  const auto devices = DeviceReply(0, {"DEV1"});
  ASSERT_TRUE(world.Reply(3, 0, devices.data(), devices.size()));
  // This manager is created after the clock was moved, so its own 10 seconds start here and the
  // call below comes too early.
  CMgrDownload mgr(world.context);
  mgr.GetDeviceDownload();  // within 10 s of the manager's start
  EXPECT_TRUE(world.NoRequestWithin(3, 100));
  world.MoveClock(CMgrDownload::kDeviceAttemptMs);
  mgr.GetDeviceDownload();
  EXPECT_EQ(world.NextRequest(3).payload.size(), 12u);
  EXPECT_TRUE(mgr.IsDeviceHeld("DEV1"));
  // The longer request interval has now passed as well, so only the one device already held keeps
  // the manager from asking again.
  world.MoveClock(CMgrDownload::kDeviceRequestMs);
  mgr.GetDeviceDownload();  // MaxDevice held: not asked again
  EXPECT_TRUE(world.NoRequestWithin(3, 100));

  // A manage pass over nothing stopped sends an empty report: nothing goes out.
  mgr.StopAllDevice();
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass is made due by the clock and then waited out, so a report it might have sent would
    // be seen by the final check.
    world.MoveClock(CMgrDownload::kManageMs);
    mgr.ManageDownload(nullptr);
    ASSERT_TRUE(WaitFor([&] { return mgr.GetLiveSenders() == 0; }));
  }
  // The flag must be clear by now although no request of type 5 has gone out. A pass with nothing
  // to report does not leave a pending send behind.
  EXPECT_FALSE(mgr.IsSendNow());
  EXPECT_TRUE(world.NoRequestWithin(5, 100));
}

}  // namespace
