#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "platform/signon/signon.h"

namespace {

struct CountingSink : CNetLoginBase {
  std::atomic<int> logins{0}, lastResult{-1}, timers{0};
  void OnLogin(int result, int) override {
    lastResult = result;
    ++logins;
  }
  void OnTimer() override { ++timers; }
  void OnSessionReset() override {}
};

template <class Pred>
bool WaitFor(Pred pred, int ms = 3000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace

TEST(Signon, InitialiseIsCountedAndStopWithoutStartIsHarmless) {
  EXPECT_EQ(1, SIGNON_UnInitialize());  // not initialised
  EXPECT_EQ(0, SIGNON_Initialize(7, "NoltFetchd", 0));
  EXPECT_EQ(0, SIGNON_Initialize(7, "NoltFetchd", 0));
  EXPECT_EQ(0, SIGNON_StopLogin());
  EXPECT_EQ(0, SIGNON_UnInitialize());
  EXPECT_EQ(0, SIGNON_UnInitialize());
  EXPECT_EQ(1, SIGNON_UnInitialize());
  EXPECT_EQ(0, SIGNON_GetLoginSuc());
  EXPECT_EQ("", SIGNON_GetSession());
}

TEST(Signon, UnreachableServerReportsFailedAttemptsWithoutTimer) {
  SIGNON_Initialize(7, "NoltFetchd", 0);
  // Nothing listens on the port of a settings file that does not exist: default port 6600
  // may be in use, so point at port 1.
  char path[] = "/tmp/signon_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "[SIGNON]\nLoginPort=1\n[NETWORK]\nSERVER_IDNO=D5\n";
  ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fd, text, sizeof text - 1));
  close(fd);
  SIGNON_SetSettingsFile(path);
  SIGNON_SetPeriods(20, 20, 40, 1000);
  CountingSink sink;
  ASSERT_EQ(0, SIGNON_StartLogin(&sink));
  EXPECT_NE(0, SIGNON_StartLogin(&sink));  // one login at a time
  EXPECT_TRUE(WaitFor([&] { return sink.logins >= 2; }));
  EXPECT_EQ(0, sink.timers);  // the timer belongs to a login
  EXPECT_NE(0, sink.lastResult.load());
  EXPECT_EQ(0, SIGNON_GetLoginSuc());
  EXPECT_EQ("D5", SIGNON_GetIDNO());
  EXPECT_EQ(0, SIGNON_StopLogin());
  const int after = sink.logins + sink.timers;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(after, sink.logins + sink.timers);  // nothing after the stop
  SIGNON_UnInitialize();
  unlink(path);
}
