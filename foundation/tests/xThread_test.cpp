/*
 * Runs small thread bodies against xThread and measures, with real clock time, how starting,
 * stopping, waiting and self-deletion behave. The bodies report through atomics, since the test
 * thread reads them while the worker may still be writing. Upper time limits show that a wait or
 * sleep was cut short, and lower ones that it really lasted. The last test checks the tick helpers
 * that these measurements rest on.
 */
#include "foundation/xThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/xTick.h"
#include "platform/win/WinTypes.h"

namespace {

// A body that loops until asked to stop. runs counts entries into Execute, cycles proves that the
// loop is turning, and stopped counts the calls of OnStopped.
class Worker : public xThread {
 public:
  std::atomic<int> runs{0};
  std::atomic<int> cycles{0};
  std::atomic<int> stopped{0};

 protected:
  void Execute() override {
    ++runs;
    while (!IsTerminated()) {
      ++cycles;
      SleepMs(5);
    }
  }
  void OnStopped() override { ++stopped; }
};

TEST(xThreadTest, NeverStartedObjectIsTerminatedAndWaitReturnsAtOnce) {
  Worker w;
  EXPECT_TRUE(w.IsTerminated());
  const int64_t start = xGetTickCount64();
  // With INFINITE, a wait that blocked here would hang the test rather than merely miss the 50 ms
  // limit.
  w.WaitFor(INFINITE);
  w.StopAndWait();
  EXPECT_LT(xGetTickCount64() - start, 50);
  EXPECT_EQ(w.GetThreadId(), 0u);
}

TEST(xThreadTest, StopEndsTheWorkerWithinAFewSteps) {
  Worker w;
  w.Start();
  while (w.cycles < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(w.IsTerminated());
  EXPECT_NE(w.GetThreadId(), 0u);
  const int64_t start = xGetTickCount64();
  w.StopAndWait();
  EXPECT_LT(xGetTickCount64() - start, 100);
  EXPECT_EQ(w.stopped, 1);
  EXPECT_TRUE(w.IsTerminated());
  // Ended threads: WaitFor returns at once, and the object can run again.
  w.WaitFor(INFINITE);
  w.Start();
  w.StopAndWait();
  // The second stop follows Start at once, so a count of 2 also needs Execute to be entered when
  // the stop request comes very early.
  EXPECT_EQ(w.runs, 2);
}

TEST(xThreadTest, SecondStartWhileRunningIsRefused) {
  Worker w;
  w.Start();
  w.Start();
  w.StopAndWait();
  EXPECT_EQ(w.runs, 1);
}

TEST(xThreadTest, SleepStepsAndTerminatedFlag) {
  // Measures two sleeps from inside the body: one of zero length before the stop, and one of ten
  // seconds begun after the flag is set.
  struct Sleeper : xThread {
    std::atomic<int64_t> zeroSleep{-1};
    std::atomic<int64_t> terminatedSleep{-1};
    void Execute() override {
      int64_t t = xGetTickCount64();
      SleepMs(0);
      zeroSleep = xGetTickCount64() - t;
      while (!IsTerminated()) SleepMs(1000);
      t = xGetTickCount64();
      SleepSeconds(10);
      terminatedSleep = xGetTickCount64() - t;
    }
  } s;
  s.Start();
  // Long enough for the zero sleep to finish and the body to enter its 1000 ms sleep, so the stop
  // below arrives in the middle of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int64_t start = xGetTickCount64();
  s.StopAndWait();
  EXPECT_LT(xGetTickCount64() - start, 60);  // a stop cuts a long sleep short
  EXPECT_GE(s.zeroSleep, 15);                // SleepMs(0) is one 20-ms step
  EXPECT_LT(s.zeroSleep, 60);
  EXPECT_LT(s.terminatedSleep, 5);           // flag already set: returns at once
}

TEST(xThreadTest, DestructorStopsAndJoinsARunningThread) {
  // Declared outside the inner block, because the callback writes to it while the thread object is
  // being destroyed.
  std::atomic<bool> left{false};
  {
    xThread t;
    t.SetCallback(
        [](xThread* self, void* ctx) {
          while (!self->IsTerminated()) self->SleepMs(10);
          static_cast<std::atomic<bool>*>(ctx)->store(true);
        },
        &left);
    t.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(left);
}

TEST(xThreadTest, FreeOnTerminateDeletesTheObjectUnlessKeptAlive) {
  // Static because a member of a local struct cannot use an automatic variable of the function
  // around it.
  static std::atomic<int> destroyed{0};
  struct SelfFreeing : xThread {
    int32_t keep;
    explicit SelfFreeing(int32_t k) : keep(k) {}
    ~SelfFreeing() override { ++destroyed; }
    void Execute() override {}
    void OnStopped() override { SetFreeOnTerminate(1); }
    int32_t KeepAlive() override { return keep; }
  };
  (new SelfFreeing(0))->Start();
  auto* kept = new SelfFreeing(1);
  kept->Start();
  const int64_t start = xGetTickCount64();
  while (destroyed == 0 && !xIsTickElapsed(start, 2000u)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(destroyed, 1);
  // Gives a wrong deletion of the kept object time to show up in the counter.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(destroyed, 1);  // KeepAlive non-zero: still alive
  // Self-deletion is switched off and the thread waited for before the manual delete, so the
  // object is not freed twice or while still in use.
  kept->SetFreeOnTerminate(0);
  kept->WaitFor(INFINITE);
  delete kept;
  EXPECT_EQ(destroyed, 2);
}

TEST(xThreadTest, HeartbeatShowsAHungBody) {
  // The body calls neither SleepMs nor IsTerminated, so it gives no sign of life: after 120 ms it
  // counts as hung for a limit of 50 but not for 5000.
  struct Stuck : xThread {
    std::atomic<bool> release{false};
    void Execute() override {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } s;
  s.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_TRUE(s.IsHung(50));
  EXPECT_FALSE(s.IsHung(5000));
  // Must come before the stop, because this loop looks at release and not at the terminated flag.
  s.release = true;
  s.StopAndWait();
}

TEST(xThreadTest, KillAsksTheBodyToEndAndJoins) {
  Worker w;
  w.Start();
  w.Kill(7);
  EXPECT_EQ(w.stopped, 1);
  EXPECT_TRUE(w.IsTerminated());
}

TEST(xTickTest, ElapsedComparesBySignedDifference) {
  const int64_t now = xGetTickCount64();
  // A span equal to the limit already counts as elapsed.
  EXPECT_TRUE(xIsTickElapsed(now - 100, 100u));
  // A start 1000 ms ahead gives a negative difference; taken as unsigned it would be huge and
  // count as elapsed.
  EXPECT_FALSE(xIsTickElapsed(now + 1000, int64_t{0}));
  EXPECT_FALSE(xIsTickElapsed(now, int64_t{60000}));
  const int64_t a = xGetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(xGetTickCount64() - a, 19);
}

}  // namespace
