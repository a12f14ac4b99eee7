// Shared events, in-process events and process handles in one wait.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/win/SharedEvents.h"
#include "platform/win/WaitHandle.h"
#include "platform/win/WinEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort it.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// MAP_SHARED keeps the block common to parent and child after fork; a private mapping would hide
// the child's Set from the waiter. The caller unmaps it.
SharedEventBlock* MapBlock() {
  void* p = mmap(nullptr, sizeof(SharedEventBlock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedEventBlock*>(p);
}

}  // namespace

TEST(SharedEventsTest, SetInAnotherProcessWakesTheWaiter) {
  SharedEventBlock* block = MapBlock();
  ASSERT_NE(nullptr, block);
  const bool initial[] = {false, false};
  block->Init(initial, 2);
  pid_t child = fork();
  if (child == 0) {
    // Gives the parent time to be inside Wait before the event is set.
    usleep(100000);
    block->Set(1);
    _exit(0);
  }
  const int events[] = {0, 1};
  auto start = Clock::now();
  EXPECT_EQ(WAIT_OBJECT_0 + 1, block->Wait(events, 2, nullptr, 5000));
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_TRUE(block->IsSet(1)) << "manual reset: the wait leaves it set";
  waitpid(child, nullptr, 0);
  munmap(block, sizeof(SharedEventBlock));
}

TEST(SharedEventsTest, FirstListedWinsAndTimeOut) {
  SharedEventBlock block;
  const bool initial[] = {true, true, false};
  block.Init(initial, 3);
  // Both events are set, and the result is the position in this list, not the event's number:
  // event 1 comes first and gives 0.
  const int order[] = {1, 0};
  EXPECT_EQ(WAIT_OBJECT_0, block.Wait(order, 2, nullptr, 0));
  // Event 2 is not set, so event 0 at position 1 is reported.
  const int other[] = {2, 0};
  EXPECT_EQ(WAIT_OBJECT_0 + 1, block.Wait(other, 2, nullptr, 0));
  block.Reset(0);
  block.Reset(1);
  auto start = Clock::now();
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), block.Wait(order, 2, nullptr, 100));
  // Slightly under 100 to allow for rounding to whole milliseconds.
  EXPECT_GE(MsSince(start), 95);
  int calls = 0;
  // The callback answers -1 for "none" twice, then 4, so the result is 0 + 2 + 4 = 6.
  EXPECT_EQ(WAIT_OBJECT_0 + 2 + 4, block.Wait(order, 2, [&] { return ++calls >= 3 ? 4 : -1; }, 5000))
      << "extra objects count after the listed events";
  EXPECT_EQ(3, calls);
}

TEST(SharedEventsTest, WinEventAndProcessHandles) {
  WinEvent event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  // A second Set does not add up; the single Reset below clears the event.
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  WinEvent initiallySet(true);
  EXPECT_TRUE(initiallySet.IsSet());

  pid_t child = fork();
  if (child == 0) {
    usleep(100000);
    _exit(3);
  }
  // Opened while the child still exists; after the reap its id can no longer be opened.
  WaitHandle process = OpenProcessWaitHandle(child);
  ASSERT_NE(kInvalidWaitHandle, process);
  const WaitHandle handles[] = {event.GetWaitHandle(), process};
  EXPECT_EQ(-1, FirstSignalledHandle(handles, 2));
  auto start = Clock::now();
  EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForHandles(handles, 2, 5000)) << "ended process";
  EXPECT_LT(MsSince(start), 1000);
  int status = 0;
  // Waiting on the handle did not reap the child, so its exit code 3 is still there to collect.
  waitpid(child, &status, 0);
  EXPECT_EQ(3, WEXITSTATUS(status));
  EXPECT_TRUE(IsWaitHandleSignalled(process)) << "still signalled after the reap";
  CloseWaitHandle(process);
  EXPECT_EQ(kInvalidWaitHandle, OpenProcessWaitHandle(child)) << "no such process any more";
  EXPECT_EQ(kInvalidWaitHandle, OpenProcessWaitHandle(0));
}
