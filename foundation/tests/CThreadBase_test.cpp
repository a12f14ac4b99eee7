/*
 * Checks the life cycle of a thread object: start, refusal of a second start, stop and exit code.
 * An object leaves its idle state with StartThread and returns to it only through StopThread, even
 * if the body has ended by itself. StopThread waits for the body, so the exit code is read after
 * it.
 */
#include "foundation/CThreadBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/xTick.h"

namespace {

class Poller : public CThreadBase {
 public:
  std::atomic<int> cycles{0};

 protected:
  // Each wait of up to 5 ms that passes without a stop request adds one cycle; the request ends
  // the loop.
  uint32_t Run() override {
    while (!WaitForStop(5)) ++cycles;
    return 42;
  }
};

TEST(CThreadBaseTest, StartStopAndRefusals) {
  Poller p;
  EXPECT_FALSE(p.StopThread(100));  // idle
  EXPECT_TRUE(p.StartThread(nullptr, nullptr));
  EXPECT_TRUE(p.IsRunning());
  EXPECT_FALSE(p.StartThread(nullptr, nullptr));  // still runs
  while (p.cycles < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(p.StopThread(1000));
  EXPECT_FALSE(p.IsRunning());
  EXPECT_EQ(p.GetExitCode(), 42u);
  EXPECT_TRUE(p.StartThread(nullptr, nullptr));  // idle again after StopThread
  EXPECT_TRUE(p.StopThread(1000));
}

TEST(CThreadBaseTest, ABodyThatEndedByItselfStillNeedsStopThread) {
  CThreadBase t;
  std::atomic<int> calls{0};
  // The body returns the counter after raising it from 0, hence the exit code 1 below.
  EXPECT_TRUE(t.StartThread([](void* c) -> uint32_t { return ++*static_cast<std::atomic<int>*>(c); }, &calls));
  while (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(t.StartThread(nullptr, nullptr));
  EXPECT_TRUE(t.StopThread(100));
  EXPECT_EQ(t.GetExitCode(), 1u);
}

// A body that ignores the stop event is waited for, never ended by force.
TEST(CThreadBaseTest, SlowBodyIsJoinedNotTerminated) {
  CThreadBase t;
  std::atomic<bool> finished{false};
  t.StartThread(
      [](void* c) -> uint32_t {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        static_cast<std::atomic<bool>*>(c)->store(true);
        return 0;
      },
      &finished);
  const int64_t start = xGetTickCount64();
  EXPECT_TRUE(t.StopThread(50));
  EXPECT_TRUE(finished);
  // The body sleeps 300 ms; the lower bound leaves room for the part that passed before the clock
  // was read.
  EXPECT_GE(xGetTickCount64() - start, 200);
  EXPECT_FALSE(t.IsRunning());
}

TEST(CThreadBaseTest, DestructorStopsARunningThread) {
  std::atomic<int> cycles{0};
  {
    Poller p;
    p.StartThread(nullptr, nullptr);
    const int64_t start = xGetTickCount64();
    while (p.cycles == 0 && !xIsTickElapsed(start, int64_t{5000}))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Copied out because the count is checked after the object is gone.
    cycles = p.cycles.load();
  }
  EXPECT_GT(cycles, 0);
}

}  // namespace
