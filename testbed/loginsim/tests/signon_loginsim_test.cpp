// link: platform_signon
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/signon/signon.h"
#include "testbed/loginsim/LoginSimProcess.h"

namespace {

// Records every callback with the thread it came on.
struct RecordingSink : CNetLoginBase {
  // Guards events and threads, which the login thread appends to while a test reads them.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  // Atomics, so that WaitFor can poll them from the test thread without taking the mutex.
  std::atomic<int> logins{0}, goodLogins{0}, timers{0};

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
  }
  void OnLogin(int result, int) override {
    ++logins;
    if (result == 0) ++goodLogins;
    Add("login " + std::to_string(result));
  }
  void OnTimer() override {
    // A tick leaves a count and a thread id but no event text, so the timer cannot flood the list
    // that Has searches.
    ++timers;
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::this_thread::get_id());
  }
  void OnSessionReset() override { Add("reset"); }
  void OnServerNotify(int code) override { Add("server " + std::to_string(code)); }
  void OnDeviceNotify(int kind, const char* idno) override {
    Add("device " + std::to_string(kind) + " " + idno);
  }
  void OnConfigChanged(uint32_t word) override { Add("config " + std::to_string(word)); }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& x : events)
      if (x == e) return true;
    return false;
  }
};

// Polls pred every 10 ms, 500 times for the default 5000 ms, and once more after the last sleep.
// The time pred itself takes is not counted, so the real wait can be a little longer.
template <class Pred>
bool WaitFor(Pred pred, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class SignonLoginsim : public ::testing::Test {
 protected:
  // The simulator starts first because the settings file has to name its port. A failed ASSERT
  // here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(sim.Start({"--key", "s3cret", "--config", "4"}));
    WriteSettings("s3cret");
    SIGNON_Initialize(7, "NoltFetchd", 0);
    SIGNON_SetSettingsFile(file.c_str());
    // Milliseconds. The pause test counts on 50 as the first retry pause and 200 as the longest,
    // so changing them moves its limits.
    SIGNON_SetPeriods(20, 50, 200, 200);
  }
  // Login stops before the fixture is destroyed, because the login thread calls into sink, a
  // member of it.
  void TearDown() override {
    SIGNON_StopLogin();
    SIGNON_UnInitialize();
    unlink(file.c_str());
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the caller goes on to StartLogin.
  void WriteSettings(const std::string& key) {
    std::ofstream(file) << "[NETWORK]\r\nSERVER_IDNO=D3\r\n[SIGNON]\r\nLoginIP=127.0.0.1\r\n"
                        << "LoginPort=" << sim.Port() << "\r\nLoginKey=" << key << "\r\n";
  }

  LoginSimProcess sim;
  // The process id keeps test processes that run side by side from sharing a settings file.
  std::string file = "/tmp/signon_loginsim_" + std::to_string(getpid()) + ".ini";
  RecordingSink sink;
};

}  // namespace

TEST_F(SignonLoginsim, LoginHandsOutSessionIdentityAddressesAndConfiguration) {
  // Zero says that the login was started, not that it succeeded: a wrong key gets zero here too.
  // The outcome arrives later through the sink.
  ASSERT_EQ(0, SIGNON_StartLogin(&sink));
  ASSERT_TRUE(WaitFor([&] { return sink.goodLogins == 1; }));
  EXPECT_EQ("LOGIN idno=D3 type=7 result=0", sim.WaitLine("LOGIN"));
  EXPECT_EQ(1, SIGNON_GetLoginSuc());
  EXPECT_FALSE(SIGNON_GetSession().empty());
  EXPECT_EQ("D3", SIGNON_GetIDNO());
  EXPECT_EQ("127.0.0.1", SIGNON_GetSvrIP());
  EXPECT_EQ(sim.Port(), SIGNON_GetSvrPort());
  EXPECT_EQ(4u, SIGNON_GetSvrConfig());
  EXPECT_NE(0u, SIGNON_GetSvrID());
  const sockaddr_in addr = SIGNON_GetSvrAddr();
  // The address structure holds port and address in network byte order, hence ntohs here and htonl
  // below.
  EXPECT_EQ(sim.Port(), ntohs(addr.sin_port));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), addr.sin_addr.s_addr);
  EXPECT_TRUE(WaitFor([&] { return sink.timers >= 3; }));
}

TEST_F(SignonLoginsim, NotificationsReachTheSinkOnTheLoginThread) {
  ASSERT_EQ(0, SIGNON_StartLogin(&sink));
  ASSERT_TRUE(WaitFor([&] { return sink.goodLogins == 1; }));
  const std::string before = SIGNON_GetSession();
  // SetUp started the simulator with configuration 4, so 0 is a visible change.
  ASSERT_TRUE(sim.Control("config 0"));
  ASSERT_TRUE(sim.Control("device 2 DEV01"));
  ASSERT_TRUE(sim.Control("server 2"));
  // Sent last, so that once its callback is seen the three notifications before it should have
  // been delivered as well.
  ASSERT_TRUE(sim.Control("reset"));
  ASSERT_TRUE(WaitFor([&] { return sink.Has("reset"); }));
  EXPECT_TRUE(sink.Has("config 0"));
  EXPECT_EQ(0u, SIGNON_GetSvrConfig());
  EXPECT_TRUE(sink.Has("device 2 DEV01"));
  EXPECT_TRUE(sink.Has("server 2"));
  EXPECT_NE(before, SIGNON_GetSession());
  // The timer keeps appending to threads while the login is up, so the loop needs the lock.
  std::lock_guard<std::mutex> lock(sink.mutex);
  for (auto id : sink.threads) EXPECT_EQ(sink.threads.front(), id);
  EXPECT_NE(std::this_thread::get_id(), sink.threads.front());
}

TEST_F(SignonLoginsim, RefusedCredentialIsResultFiveAndRetried) {
  WriteSettings("wrong");
  ASSERT_EQ(0, SIGNON_StartLogin(&sink));
  // A second attempt proves the retry. It also means that the first attempt's text is already
  // stored, since OnLogin raises the counter before it adds the text.
  ASSERT_TRUE(WaitFor([&] { return sink.logins >= 2; }));
  EXPECT_TRUE(sink.Has("login 5"));
  EXPECT_EQ(0, sink.goodLogins.load());
  EXPECT_EQ(0, SIGNON_GetLoginSuc());
  EXPECT_EQ("", SIGNON_GetSession());
  // No tick may come before a login has succeeded.
  EXPECT_EQ(0, sink.timers.load());
}

TEST_F(SignonLoginsim, ServerGoneAndBackLogsInAgain) {
  ASSERT_EQ(0, SIGNON_StartLogin(&sink));
  ASSERT_TRUE(WaitFor([&] { return sink.goodLogins == 1; }));
  // Kept because the settings file still names this port, so the restarted simulator must listen
  // on the same one.
  const uint16_t port = sim.Port();
  sim.Kill();
  ASSERT_TRUE(WaitFor([&] { return SIGNON_GetLoginSuc() == 0; }));
  EXPECT_EQ("", SIGNON_GetSession());
  // The count includes the first good login, so 3 means two failed attempts while the server was
  // down.
  EXPECT_TRUE(WaitFor([&] { return sink.logins >= 3; }));  // failed attempts meanwhile
  // Started without --config, so the word checked below differs from the 4 of the first server and
  // a stale value would show.
  ASSERT_TRUE(sim.Start({"--port", std::to_string(port), "--key", "s3cret"}));
  EXPECT_TRUE(WaitFor([&] { return sink.goodLogins == 2; }));
  EXPECT_EQ(1, SIGNON_GetLoginSuc());
  EXPECT_EQ(0u, SIGNON_GetSvrConfig());  // the new server's word
}

TEST_F(SignonLoginsim, StopEndsTheConnectionAndTheCallbacks) {
  ASSERT_EQ(0, SIGNON_StartLogin(&sink));
  ASSERT_TRUE(WaitFor([&] { return sink.goodLogins == 1; }));
  EXPECT_EQ(0, SIGNON_StopLogin());
  EXPECT_FALSE(sim.WaitLine("GONE").empty());
  EXPECT_EQ(0, SIGNON_GetLoginSuc());
  // Read after StopLogin has returned: a tick that comes later changes the count and fails the
  // comparison.
  const int timers = sink.timers;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(timers, sink.timers.load());
  EXPECT_EQ(0, SIGNON_StartLogin(&sink));  // and it can start again
  EXPECT_TRUE(WaitFor([&] { return sink.goodLogins == 2; }));
}

TEST_F(SignonLoginsim, HungServerCountsAsGoneAfterThreeKeepAlives) {
  ASSERT_EQ(0, SIGNON_StartLogin(&sink));
  ASSERT_TRUE(WaitFor([&] { return sink.goodLogins == 1; }));
  // A muted server keeps its connection open, so the client can notice it by missing answers but
  // not by a closed socket.
  ASSERT_TRUE(sim.Control("mute on"));
  const auto muted = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return SIGNON_GetLoginSuc() == 0; }));
  // The lower bound fails a client that gives up at once instead of waiting through several
  // keep-alives.
  EXPECT_GE(std::chrono::steady_clock::now() - muted, std::chrono::milliseconds(300));
  EXPECT_TRUE(WaitFor([&] { return sink.logins >= 2; }));  // the unanswered login
  EXPECT_TRUE(sink.Has("login 1"));
  ASSERT_TRUE(sim.Control("mute off"));
  EXPECT_TRUE(WaitFor([&] { return sink.goodLogins == 2; }));
}

TEST_F(SignonLoginsim, PauseBetweenFailedLoginsGrowsToItsLongest) {
  WriteSettings("wrong");
  ASSERT_EQ(0, SIGNON_StartLogin(&sink));
  // Leaving out the time a login takes, attempts start near 0, 50, 150, 350, 550, 750 and 950 ms.
  // The limits of 4 and 9 leave room for a slow machine, yet a constant 50 ms pause would exceed
  // them.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // Stopped before counting, so that both limits are checked against the same final number.
  SIGNON_StopLogin();
  // 50, 100, 200, 200, ... ms: about 6 attempts in a second, not 20.
  EXPECT_GE(sink.logins.load(), 4);
  EXPECT_LE(sink.logins.load(), 9);
}

TEST_F(SignonLoginsim, IdentityIsKnownFromInitialiseOn) {
  EXPECT_EQ("D3", SIGNON_GetIDNO());  // from the settings file, before any login
}
