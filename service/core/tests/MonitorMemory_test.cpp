/*
 * Tests when CMonitorMemory reports a shortage and how often it asks for a log entry. Memory
 * figures and the clock value are passed in, so the limits are met to the byte and no test has to
 * sleep; one test reads the real figures of this process.
 */
#include <gtest/gtest.h>

#include "service/core/CMonitorMemory.h"

namespace {

constexpr uint64_t kMB = 1024 * 1024;

TEST(MonitorMemory, LimitsAndFreeMemoryDecide) {
  const struct {
    int limitMB;
    uint64_t workingSet;
    uint64_t freePhysical;
    int expected;
  } cases[] = {
      {200, 200 * kMB, 500 * kMB, 0},      // exactly at the limit, exactly 500 MB free
      {200, 200 * kMB + 1, 500 * kMB, 1},  // one byte more
      {200, 10 * kMB, 500 * kMB - 1, 1},   // the machine is short
      {50, 100 * kMB, 600 * kMB, 0},       // 50 MB acts as 100 MB
      {50, 100 * kMB + 1, 600 * kMB, 1},
      {-5, 99 * kMB, 600 * kMB, 0},
  };
  for (const auto& c : cases) {
    // A new monitor for each row keeps the log timing of one row out of the next.
    CMonitorMemory monitor;
    EXPECT_EQ(c.expected, monitor.IsOutOfMemory(c.limitMB, {c.workingSet, c.freePhysical}, 1000, nullptr))
        << c.limitMB << " " << c.workingSet << " " << c.freePhysical;
  }
}

TEST(MonitorMemory, ShortagesLogAtMostOncePerMinute) {
  CMonitorMemory monitor;
  const MemoryState shortage{1000 * kMB, 100 * kMB};
  bool logged = false;
  EXPECT_EQ(1, monitor.IsOutOfMemory(100, shortage, 5000, &logged));
  EXPECT_TRUE(logged);  // the first one at once
  EXPECT_EQ(1, monitor.IsOutOfMemory(100, shortage, 5000 + 59999, &logged));
  EXPECT_FALSE(logged);
  // Exactly 60000 ms after the last logged shortage is still too early; 60001 is enough. The
  // silent call at 59999 did not restart the interval.
  EXPECT_EQ(1, monitor.IsOutOfMemory(100, shortage, 5000 + 60000, &logged));
  EXPECT_FALSE(logged);
  EXPECT_EQ(1, monitor.IsOutOfMemory(100, shortage, 5000 + 60001, &logged));
  EXPECT_TRUE(logged);
  EXPECT_EQ(0, monitor.IsOutOfMemory(100, {kMB, 1000 * kMB}, 200000, &logged));
  EXPECT_FALSE(logged);
}

TEST(MonitorMemory, ReadsThisProcessFromProc) {
  MemoryState state;
  ASSERT_TRUE(CMonitorMemory::ReadMemoryState(&state));
  EXPECT_GT(state.workingSet, 0u);
  EXPECT_GT(state.freePhysical, 0u);
  CMonitorMemory monitor;
  // Limit and free memory are both set to 1 TiB, so the real working set is judged without
  // depending on how busy the machine is.
  EXPECT_EQ(0, monitor.IsOutOfMemory(1 << 20, {state.workingSet, 1ull << 40}, 0, nullptr));
}

}  // namespace
