// link: testbed_loginsim
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/askwire/askwire.h"
#include "platform/feedtap/feedtap.h"
#include "platform/houndkit/houndkit.h"
#include "platform/mediaquay/mediaquay.h"
#include "platform/signon/signon.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/devicedownload/CMgrDownload.h"
#include "service/host/CNetLoginDown.h"
#include "service/host/ProcessObjects.h"
#include "testbed/loginsim/LoginSimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 5 ms, 1000 times by default, and looks once more after the last sleep so that a late
// success still counts. Sleeps may overrun, so giving up can take longer than `ms`.
template <class Pred>
bool WaitFor(Pred pred, int ms = 5000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs the login client against a simulated login server in its own process. The server starts
// first because the settings file needs its port, and the periods and the hook are set before a
// test calls StartWork.
class NetLoginDownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start({"--key", "k1", "--config", "0"}));
    WriteSettings("k1");
    SIGNON_Initialize(7, "NoltFetchd", 0);
    SIGNON_SetSettingsFile(file.c_str());
    SIGNON_SetPeriods(10, 50, 200, 500);
    FEEDTAP_Initialize(2);
    login.SetPeriods({kStatusMs, kRetryMs, kRefreshMs});
    // The hook may run on a thread other than the test's, so `words` is touched only under
    // `mutex`.
    login.SetServerConfigHook([this](const uint32_t* config) {
      std::lock_guard<std::mutex> lock(mutex);
      words.push_back(*config);
    });
  }
  void TearDown() override {
    // Login work ends before the libraries it uses are shut down. A test may have stopped it
    // already, as a second stop only returns 0.
    login.StopWork();
    FEEDTAP_UnInitialize();
    SIGNON_UnInitialize();
    unlink(file.c_str());
  }
  void WriteSettings(const std::string& key) {
    std::ofstream(file) << "[NETWORK]\r\nSERVER_IDNO=D4\r\n[SIGNON]\r\nLoginPort=" << sim.Port()
                        << "\r\nLoginKey=" << key << "\r\n";
  }
  std::vector<uint32_t> Words() {
    std::lock_guard<std::mutex> lock(mutex);
    return words;
  }
  bool WaitWords(size_t n) {
    return WaitFor([&] { return Words().size() >= n; });
  }

  // The retry period is a tenth of the refresh period, so the time between two requests tells
  // which of the two caused it.
  static constexpr int64_t kStatusMs = 400, kRetryMs = 150, kRefreshMs = 1500;
  LoginSimProcess sim;
  std::string file = "/tmp/netlogindown_" + std::to_string(getpid()) + ".ini";
  std::mutex mutex;
  std::vector<uint32_t> words;
  // Declared last, so it is destroyed first, while the mutex and the vector its hook uses still
  // exist.
  CNetLoginDown login;
};

}  // namespace

TEST_F(NetLoginDownTest, LoginHandsSessionOnAndConfigurationBitRisesAndFalls) {
  ASSERT_EQ(1, login.StartWork());
  EXPECT_EQ(0, login.StartWork());  // no second login
  ASSERT_TRUE(WaitWords(1));
  EXPECT_EQ("LOGIN idno=D4 type=7 result=0", sim.WaitLine("LOGIN"));
  EXPECT_EQ(2, HOUNDKIT_GetRunInfo());
  EXPECT_FALSE(SIGNON_GetSession().empty());
  EXPECT_EQ(SIGNON_GetSession(), FEEDTAP_GetSession());
  const MEDIAQUAY_DIR_SVR dir = MEDIAQUAY_GetDirSvr();
  EXPECT_EQ("127.0.0.1", dir.ip);
  EXPECT_EQ(sim.Port(), dir.port);
  EXPECT_EQ(SIGNON_GetSession(), dir.session);

  // Each word is awaited before the next is sent, so none can be replaced unseen. 4 is binary 100
  // and 5 is 101: bit 2 stays set between them, yet the hook still gets the new word.
  ASSERT_TRUE(sim.Control("config 4"));  // bit 2 rises
  ASSERT_TRUE(WaitWords(2));
  ASSERT_TRUE(sim.Control("config 5"));  // bit 2 stays
  ASSERT_TRUE(WaitWords(3));
  ASSERT_TRUE(sim.Control("config 1"));  // bit 2 falls
  ASSERT_TRUE(WaitWords(4));
  EXPECT_EQ((std::vector<uint32_t>{0, 4, 5, 1}), Words());
  // No further line here means that the configuration changes arrived without a second login.
  EXPECT_TRUE(sim.TakeLines("LOGIN").empty());
  EXPECT_EQ(1, login.StopWork());
  EXPECT_EQ(0, login.StopWork());
}

TEST_F(NetLoginDownTest, RefusedLoginSetsRunInfoAndStartsNothing) {
  WriteSettings("wrong");
  ASSERT_EQ(1, login.StartWork());
  EXPECT_EQ("LOGIN idno=D4 type=7 result=5", sim.WaitLine("LOGIN"));
  // The simulator may log the attempt before the client has handled the answer, so the run state
  // is polled.
  ASSERT_TRUE(WaitFor([] { return HOUNDKIT_GetRunInfo() == 5; }));
  ASSERT_TRUE(sim.Control("login 2"));  // another failure: run state 6
  EXPECT_TRUE(sim.WaitLine("LOGIN").find("result=2") != std::string::npos);
  EXPECT_TRUE(WaitFor([] { return HOUNDKIT_GetRunInfo() == 6; }));
  EXPECT_TRUE(Words().empty());
  EXPECT_EQ("", FEEDTAP_GetSession());
  // A successful login reports its status at once, so 300 ms of silence is enough to show that no
  // report is coming.
  EXPECT_TRUE(sim.WaitLine("STATUS", 300).empty());  // no timer without a login
}

TEST_F(NetLoginDownTest, StatusReportAtOnceThenEveryPeriodWithTheManagersCounters) {
  // Taken before the start so that the very first report already counts it, as the 1 in "STATUS 1
  // 0".
  MGRDownloadIns()->TakeDevice("DEV7");
  ASSERT_EQ(1, login.StartWork());
  ASSERT_TRUE(WaitWords(1));
  const auto loggedIn = Clock::now();
  EXPECT_EQ("STATUS 1 0 session=ok", sim.WaitLine("STATUS", 1000));
  EXPECT_LT(MsSince(loggedIn), kStatusMs / 2);  // the first timer call reports at once
  const auto first = Clock::now();
  EXPECT_EQ("STATUS 1 0 session=ok", sim.WaitLine("STATUS", 2000));
  // The bound is half the period because `first` is taken when the line is read, which may be
  // later than when it was sent.
  EXPECT_GE(MsSince(first), kStatusMs / 2);  // not at every timer call (10 ms)
  EXPECT_EQ("STATUS 1 0 session=ok", sim.WaitLine("STATUS", 2000));
  login.StopWork();  // as the shut-down does: no callback reaches a deleted manager
  DELMGRDownload();
}

TEST_F(NetLoginDownTest, ServerInfoRetriedUntilUsableThenRefreshedAfterItsPeriod) {
  const bool wlanKnownBefore = ASKWIRE_GetSvrWLanAddr().set;
  ASSERT_TRUE(sim.Control("info short"));  // 639 bytes
  ASSERT_TRUE(sim.Control("wlan 172.16.0.9 wifi.example 7001"));
  const auto constructed = Clock::now();
  // A new object is used because the first request is timed from construction, and the fixture's
  // own was built before the simulator started.
  CNetLoginDown fresh;
  fresh.SetPeriods({kStatusMs, kRetryMs, kRefreshMs});
  ASSERT_EQ(1, fresh.StartWork());
  EXPECT_EQ("INFO idno=D4 session=ok", sim.WaitLine("INFO"));
  EXPECT_GE(MsSince(constructed), kRetryMs);  // not before the retry period
  const auto shortReply = Clock::now();
  EXPECT_FALSE(sim.WaitLine("INFO").empty());
  EXPECT_GE(MsSince(shortReply), kRetryMs / 2);
  EXPECT_TRUE(fresh.IsInfoNeeded());
  ASSERT_TRUE(sim.Control("info fail"));  // result 1, 640 bytes
  // Requests logged under the short reply are dropped. Of the two awaited next, the second shows
  // that the failed answer to the first did not count.
  sim.TakeLines("INFO");
  EXPECT_FALSE(sim.WaitLine("INFO").empty());
  EXPECT_FALSE(sim.WaitLine("INFO").empty());
  EXPECT_TRUE(fresh.IsInfoNeeded());
  if (!wlanKnownBefore) {  // process-wide: only a fresh process starts without it
    EXPECT_FALSE(ASKWIRE_GetSvrWLanAddr().set);
    EXPECT_FALSE(g_DownloadManager.HasSetSvrWLanAddr());
  }

  ASSERT_TRUE(sim.Control("info ok"));
  ASSERT_TRUE(WaitFor([&] { return !fresh.IsInfoNeeded(); }));
  const auto good = Clock::now();
  const ASKWIRE_WLAN_ADDR wlan = ASKWIRE_GetSvrWLanAddr();
  EXPECT_EQ("172.16.0.9", wlan.ip1);
  EXPECT_EQ("wifi.example", wlan.ip2);
  EXPECT_EQ(7001, wlan.port);
  EXPECT_TRUE(g_DownloadManager.HasSetSvrWLanAddr());

  sim.TakeLines("INFO");
  EXPECT_FALSE(sim.WaitLine("INFO", 3000).empty());  // the refresh
  // The 300 ms allow for `good` being taken some time after the reply arrived; the remaining 1200
  // ms are still eight times the retry period.
  EXPECT_GE(MsSince(good), kRefreshMs - 300);  // far beyond the retry period
  fresh.StopWork();
  // The login thread writes the records on each refresh: read them once it has ended.
  EXPECT_EQ(0, memcmp("D4", fresh.GetServerRecord(), 3));  // the record's own first bytes
  // The text sits 536 - 368 = 168 bytes into the second record; its 12 characters are compared
  // without an ending zero.
  EXPECT_EQ(0, memcmp("wifi.example", fresh.GetSecondRecord() + (536 - 368), 12));
}

TEST_F(NetLoginDownTest, SessionResetAndServerNotifyTwoAskForTheInformationAgain) {
  ASSERT_EQ(1, login.StartWork());
  EXPECT_FALSE(sim.WaitLine("INFO").empty());
  ASSERT_TRUE(WaitFor([&] { return !login.IsInfoNeeded(); }));
  struct Case {
    const char* control;
    bool asks;
  } cases[] = {{"server 1", false}, {"server 2", true}, {"reset", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    sim.TakeLines("INFO");
    ASSERT_TRUE(sim.Control(c.control));
    // 600 ms is longer than the retry period of 150 but shorter than the refresh period of 1500,
    // so "server 1" has to leave this wait empty, with no ordinary refresh to disturb it.
    EXPECT_EQ(c.asks, !sim.WaitLine("INFO", 600).empty());
    ASSERT_TRUE(WaitFor([&] { return !login.IsInfoNeeded(); }));
  }
  EXPECT_EQ("INFO idno=D4 session=ok", sim.WaitLine("INFO", 2000));  // the new session
}

TEST_F(NetLoginDownTest, DeviceNotificationsOfKindTwoAndThreeStopThatDevice) {
  CMgrDownload* mgr = MGRDownloadIns();
  for (const char* idno : {"DEV1", "DEV2", "DEV3"}) ASSERT_TRUE(mgr->TakeDevice(idno));
  ASSERT_EQ(1, login.StartWork());
  ASSERT_TRUE(WaitWords(1));
  // The notices that must change nothing are sent first, so by the time DEV2 and DEV3 have
  // stopped, finding DEV1 still held says something about them.
  for (const char* line : {"device 1 DEV1", "device 4 DEV1", "device 2 NOSUCH", "device 2 DEV2",
                           "device 3 DEV3"})
    ASSERT_TRUE(sim.Control(line));
  // A device leaves the map before it joins the stopped list: wait for both.
  ASSERT_TRUE(WaitFor([&] { return !mgr->IsDeviceHeld("DEV3") && mgr->GetStoppedCount() >= 2; }));
  EXPECT_TRUE(mgr->IsDeviceHeld("DEV1"));
  EXPECT_FALSE(mgr->IsDeviceHeld("DEV2"));
  // A device leaves the map at once and joins the stopped list once its worker has ended.
  EXPECT_TRUE(WaitFor([&] { return mgr->GetStoppedCount() == 2u; })) << mgr->GetStoppedCount();
  login.StopWork();
  DELMGRDownload();
}

TEST_F(NetLoginDownTest, LoginServerGoneAndBackLogsInAgainAndReportsResume) {
  ASSERT_TRUE(sim.Control("config 4"));
  ASSERT_EQ(1, login.StartWork());
  ASSERT_TRUE(WaitWords(1));
  EXPECT_FALSE(sim.WaitLine("STATUS").empty());
  // Kept because the settings file still names this port, so the restarted simulator has to listen
  // on it again.
  const uint16_t port = sim.Port();
  sim.Kill();
  ASSERT_TRUE(WaitFor([] { return HOUNDKIT_GetRunInfo() == 6; }));  // failed attempts
  ASSERT_TRUE(sim.Start({"--port", std::to_string(port), "--key", "k1", "--config", "0"}));
  EXPECT_EQ("LOGIN idno=D4 type=7 result=0", sim.WaitLine("LOGIN"));
  ASSERT_TRUE(WaitWords(2));
  EXPECT_EQ((std::vector<uint32_t>{4, 0}), Words());  // the new server dropped the bit
  EXPECT_EQ(2, HOUNDKIT_GetRunInfo());
  EXPECT_EQ(SIGNON_GetSession(), FEEDTAP_GetSession());
  EXPECT_EQ("STATUS 0 0 session=ok", sim.WaitLine("STATUS", 2000));
}

TEST(MgrDownload, StartStopAndCountsOfTheManagerShell) {
  CMgrDownload mgr;
  EXPECT_EQ(0, mgr.StopWork());  // never started: nothing to stop
  ASSERT_TRUE(mgr.TakeDevice("A"));
  EXPECT_FALSE(mgr.TakeDevice("A"));
  mgr.StopDeviceDownload("B");  // unknown: nothing
  EXPECT_TRUE(mgr.IsDeviceHeld("A"));
  EXPECT_EQ(1, mgr.StartWork());
  EXPECT_EQ(0, mgr.StartWork());
  EXPECT_TRUE(mgr.IsRunning());
  // Starting from -1 would show a count that the call left unwritten.
  int32_t devices = -1, files = -1;
  mgr.GetDownloadCounts(&devices, &files);
  EXPECT_EQ(1, devices);
  EXPECT_EQ(0, files);
  EXPECT_EQ(1, mgr.GetDeviceCount());
  EXPECT_EQ(1, mgr.StopWork());  // stops its devices too
  EXPECT_FALSE(mgr.IsRunning());
  EXPECT_FALSE(mgr.IsDeviceHeld("A"));
  EXPECT_EQ(0, mgr.StopWork());
  EXPECT_EQ(1, mgr.StartWork());  // and starts again
}

TEST(MgrDownload, SingletonIsMadeOnFirstUseAndDeletedOnce) {
  CMgrDownload* a = MGRDownloadIns();
  EXPECT_EQ(a, MGRDownloadIns());
  DELMGRDownload();
  DELMGRDownload();  // none left: nothing
  EXPECT_EQ(0, MGRDownloadIns()->StopWork());  // a stop first creates a fresh one
  DELMGRDownload();
}
