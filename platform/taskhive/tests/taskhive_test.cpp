/*
 * Exercises the pools through their public functions with real threads and short sleeps.
 * Self-deleting tasks record their runs in counters on the test's stack, and the tests poll those
 * counters or stop the pool before checking them. Stopping joins the workers, so it has to come
 * before the counters go out of scope. The cases cover growth and shrinking, draining on stop,
 * refused arguments, throwing tasks, the counted default pool and posting that races with a stop.
 */
#include "platform/taskhive/taskhive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Counters {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
};

// Deletes itself at the end of DoTask, as the system's tasks do.
class CountingTask : public ITaskHiveTask {
 public:
  CountingTask(Counters& c, std::atomic<int>& runs, std::chrono::milliseconds hold)
      : c_(c), runs_(runs), hold_(hold) {}
  int DoTask() override {
    int now = ++c_.running;
    int peak = c_.peak.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // value. With now 3 and peak 2, a rival storing 4 makes the next test 3 > 4, and nothing is
    // written.
    while (now > peak && !c_.peak.compare_exchange_weak(peak, now)) {
    }
    ++runs_;
    std::this_thread::sleep_for(hold_);
    --c_.running;
    // Counted after the hold and the drop in running, so a waiter that sees the full count knows
    // every task has finished its work. The members must not be used after the delete below.
    ++c_.done;
    delete this;
    return 1;
  }

 private:
  Counters& c_;
  std::atomic<int>& runs_;
  std::chrono::milliseconds hold_;
};

class ThrowingTask : public ITaskHiveTask {
 public:
  int DoTask() override { throw std::runtime_error("boom"); }
};

// Polls instead of sleeping for a fixed time, so a fast machine goes on at once and a slow one has
// up to the limit.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(TaskHive, EveryTaskRunsOnceAndAtMostMaxAtATime) {
  TASKHIVE_HANDLE pool = TASKHIVE_StartTaskPool(2, 4);
  ASSERT_NE(pool, nullptr);
  Counters c;
  constexpr int kTasks = 200;
  std::vector<std::atomic<int>> runs(kTasks);
  for (int i = 0; i < kTasks; ++i)
    ASSERT_EQ(TASKHIVE_AddTPTask(pool, new CountingTask(c, runs[i], 1ms)), 0);
  ASSERT_TRUE(WaitFor([&] { return c.done == kTasks; }));
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
  EXPECT_LE(c.peak.load(), 4);
  EXPECT_GE(c.peak.load(), 2);  // it did grow past one thread under load
  EXPECT_LE(TASKHIVE_GetThreadCount(pool), 4);
  EXPECT_EQ(TASKHIVE_StopTaskPool(pool), 0);
}

TEST(TaskHive, GrowsUnderLoadAndShrinksBackToMin) {
  TASKHIVE_HANDLE pool = TASKHIVE_StartTaskPool(1, 6, 50);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(TASKHIVE_GetThreadCount(pool), 1);
  Counters c;
  std::vector<std::atomic<int>> runs(6);
  for (auto& r : runs) ASSERT_EQ(TASKHIVE_AddTPTask(pool, new CountingTask(c, r, 100ms)), 0);
  // A peak of 6 needs all six tasks inside DoTask together; the 100 ms hold gives the pool time to
  // start five more threads.
  EXPECT_TRUE(WaitFor([&] { return c.peak == 6; }));
  EXPECT_TRUE(WaitFor([&] { return c.done == 6; }));
  // Five threads end after 50 ms without work; the sixth stays because the count has reached min.
  EXPECT_TRUE(WaitFor([&] { return TASKHIVE_GetThreadCount(pool) == 1; }));
  EXPECT_EQ(TASKHIVE_StopTaskPool(pool), 0);
}

TEST(TaskHive, StopRunsQueuedTasksThenRefusesNewOnes) {
  TASKHIVE_HANDLE pool = TASKHIVE_StartTaskPool(1, 1);
  ASSERT_NE(pool, nullptr);
  Counters c;
  std::vector<std::atomic<int>> runs(10);
  // One thread and 5 ms per task leave most of the ten queued when the stop begins, so the count
  // below tests draining.
  for (auto& r : runs) ASSERT_EQ(TASKHIVE_AddTPTask(pool, new CountingTask(c, r, 5ms)), 0);
  EXPECT_EQ(TASKHIVE_StopTaskPool(pool), 0);
  EXPECT_EQ(c.done.load(), 10);  // queued tasks own their lifetime: they are run, not dropped

  std::atomic<int> late{0};
  auto* task = new CountingTask(c, late, 0ms);
  EXPECT_NE(TASKHIVE_AddTPTask(pool, task), 0);  // stale handle refused, not followed
  // The refused task never ran and so did not delete itself; the poster still owns it.
  delete task;
  EXPECT_NE(TASKHIVE_StopTaskPool(pool), 0);
  EXPECT_EQ(TASKHIVE_GetThreadCount(pool), -1);
}

TEST(TaskHive, BadArgumentsAreRefused) {
  EXPECT_EQ(TASKHIVE_StartTaskPool(-1, 4), nullptr);
  EXPECT_EQ(TASKHIVE_StartTaskPool(5, 4), nullptr);
  EXPECT_EQ(TASKHIVE_StartTaskPool(0, 0), nullptr);
  EXPECT_NE(TASKHIVE_AddTPTask(nullptr, nullptr), 0);
  // A minimum of 0 is valid, unlike a maximum of 0: the pool starts with no threads.
  TASKHIVE_HANDLE pool = TASKHIVE_StartTaskPool(0, 2);
  ASSERT_NE(pool, nullptr);
  EXPECT_NE(TASKHIVE_AddTPTask(pool, nullptr), 0);
  EXPECT_EQ(TASKHIVE_StopTaskPool(pool), 0);
}

TEST(TaskHive, ThrowingTaskDoesNotKillItsThread) {
  TASKHIVE_HANDLE pool = TASKHIVE_StartTaskPool(1, 1);
  ASSERT_NE(pool, nullptr);
  // Lives on the stack, which works because its DoTask does not delete it and the stop below joins
  // the worker before it goes out of scope.
  ThrowingTask thrower;
  ASSERT_EQ(TASKHIVE_AddTPTask(pool, &thrower), 0);
  Counters c;
  std::atomic<int> runs{0};
  // The pool has a single thread, so this task can run only if that thread survived the exception
  // before it.
  ASSERT_EQ(TASKHIVE_AddTPTask(pool, new CountingTask(c, runs, 0ms)), 0);
  EXPECT_TRUE(WaitFor([&] { return runs == 1; }));
  EXPECT_EQ(TASKHIVE_StopTaskPool(pool), 0);
}

TEST(TaskHive, InitializeIsCountedAndKeepsTheDefaultPool) {
  // Relies on the process-wide count being zero here; no other test in this program section calls
  // Initialize.
  EXPECT_NE(TASKHIVE_UnInitialize(), 0);  // not initialised
  EXPECT_EQ(TASKHIVE_Initialize(), 0);
  EXPECT_EQ(TASKHIVE_Initialize(), 0);
  TASKHIVE_HANDLE pool = TASKHIVE_StartThrdPool(0);
  ASSERT_NE(pool, nullptr);
  EXPECT_GE(TASKHIVE_GetThreadCount(pool), 1);
  EXPECT_EQ(TASKHIVE_SetDefaultThrdPool(pool), 0);
  EXPECT_EQ(TASKHIVE_GetDefaultThrdPool(), pool);
  EXPECT_EQ(TASKHIVE_UnInitialize(), 0);
  EXPECT_EQ(TASKHIVE_GetDefaultThrdPool(), pool);  // still one user left
  EXPECT_EQ(TASKHIVE_UnInitialize(), 0);
  EXPECT_EQ(TASKHIVE_GetDefaultThrdPool(), nullptr);
  EXPECT_EQ(TASKHIVE_StopThrdPool(pool), 0);
  EXPECT_NE(TASKHIVE_SetDefaultThrdPool(pool), 0);  // stopped pools cannot become default
}

TEST(TaskHive, ConcurrentPostersAndStop) {
  TASKHIVE_HANDLE pool = TASKHIVE_StartTaskPool(2, 8);
  ASSERT_NE(pool, nullptr);
  Counters c;
  std::atomic<int> accepted{0};
  std::vector<std::atomic<int>> runs(4000);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // Each poster has its own block of 1000 slots: poster 3 at i = 999 uses slot 3999, the
        // last one.
        auto* task = new CountingTask(c, runs[t * 1000 + i], 0ms);
        if (TASKHIVE_AddTPTask(pool, task) == 0)
          ++accepted;
        else
          delete task;
      }
    });
  // Gives the posters a short head start, so that the stop is likely to land among their calls.
  std::this_thread::sleep_for(1ms);
  EXPECT_EQ(TASKHIVE_StopTaskPool(pool), 0);
  for (auto& p : posters) p.join();
  // Both numbers are final by now. A task can finish before its poster raises accepted, so the
  // posters must be joined before the comparison.
  EXPECT_EQ(c.done.load(), accepted.load());  // every accepted task ran, none after Stop
  // Refused tasks leave their slot at 0, so the bound is at most one, not exactly one.
  for (auto& r : runs) EXPECT_LE(r.load(), 1);
}

}  // namespace
