/*
 * Checks the per-device state table: how a device's phase and activity time change, when it counts
 * as idle, and which entries expire. The methods ending in At take the time as an argument, so a
 * case can put an age exactly on a limit; SetState and IsIdleTooLong run on the real tick clock
 * instead. Each test fills tables of its own, so no state passes from one test to the next. The
 * last test shares one table between four threads to check it under parallel use.
 */
#include "service/devicedownload/DeviceDownloadStateTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/xTick.h"

namespace {

using Table = DeviceDownloadStateTable;

// The manager's silence intervals.
const Table::IntervalMap kManagerIntervals = {
    {1, 120000}, {2, 120000}, {3, 600000}, {4, 120000}, {5, 120000}};
// Meant for states the map lacks. kManagerIntervals lists 1 to 5, so the fallback itself is
// checked further down with a one-state map and a default of 50.
constexpr uint32_t kDefaultInterval = 120000;

// EXPECT_TRUE does not end the test, so a missing device is reported by its IDNO and a default
// Entry is returned for the checks that follow.
Table::Entry EntryOf(Table& table, const std::string& idno) {
  Table::Entry entry;
  EXPECT_TRUE(table.GetEntry(idno, &entry)) << idno;
  return entry;
}

TEST(DeviceDownloadStateTable, PhaseNeverGoesBackwards) {
  struct Case {
    const char* name;
    int32_t firstState;
    int32_t nextState;
    bool nextTouch;
    int32_t wantState;
    int64_t wantActivity;  // first call touched at 1000, the next one at 2000
  };
  // A lower state drops the whole call, touch included: 3 after 4 keeps time 1000. A number above
  // the range is first turned into 1 and then replaces even a higher state, so 9 after 4 gives 1.
  const Case cases[] = {
      {"lower state leaves entry", 4, 3, true, 4, 1000},
      {"same state touched", 3, 3, true, 3, 2000},
      {"higher state touched", 2, 4, true, 4, 2000},
      {"higher state untouched keeps time", 2, 3, false, 3, 1000},
      {"out of range high restarts the phase", 4, 9, true, 1, 2000},
      {"out of range high untouched", 4, 6, false, 1, 1000},
      {"negative state is lower than any", 0, -1, true, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table;
    table.SetStateAt("DEV1", c.firstState, true, 1000);
    table.SetStateAt("DEV1", c.nextState, c.nextTouch, 2000);
    const Table::Entry entry = EntryOf(table, "DEV1");
    EXPECT_EQ(entry.state, c.wantState);
    EXPECT_EQ(entry.lastActivity, c.wantActivity);
  }
}

TEST(DeviceDownloadStateTable, NewEntryTakesStateAndTimeOnlyWhenTouched) {
  Table table;
  table.SetStateAt("A", 2, false, 5000);
  table.SetStateAt("B", 4, true, 5000);
  // 42 is out of range, so even a new entry starts at 1.
  table.SetStateAt("C", 42, false, 5000);
  EXPECT_EQ(EntryOf(table, "A").state, 2);
  EXPECT_EQ(EntryOf(table, "A").lastActivity, 0);
  EXPECT_EQ(EntryOf(table, "B").lastActivity, 5000);
  EXPECT_EQ(EntryOf(table, "C").state, 1);
  // Never touched: reported at once on any real clock.
  EXPECT_TRUE(table.IsIdleTooLongAt("A", kManagerIntervals, kDefaultInterval, 10000000));
}

TEST(DeviceDownloadStateTable, EmptyIdnoIsIgnoredAndAlwaysIdle) {
  Table table;
  table.SetStateAt("", 3, true, 100);
  EXPECT_EQ(table.GetCount(), 0u);
  table.Remove("");
  // Only 100 ms are on the clock, far below every interval, so the true answer comes from the
  // missing entry and not from an age.
  EXPECT_TRUE(table.IsIdleTooLongAt("", kManagerIntervals, kDefaultInterval, 100));
  EXPECT_TRUE(table.IsIdleTooLongAt("UNKNOWN", kManagerIntervals, kDefaultInterval, 100));
}

TEST(DeviceDownloadStateTable, IdleUsesTheIntervalOfTheState) {
  struct Case {
    const char* name;
    int32_t state;
    int64_t elapsed;
    bool wantIdle;
  };
  // The limit itself still counts as active: 600000 ms in state 3 is not idle, 600001 is.
  const Case cases[] = {
      {"searching 1 s", 3, 1000, false},
      {"searching just within 600 s", 3, 600000, false},
      {"searching past 600 s", 3, 600001, true},
      {"downloading within 120 s", 4, 120000, false},
      {"downloading past 120 s", 4, 120001, true},
      {"started past 120 s", 1, 130000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table;
    const int64_t start = 1000000;
    table.SetStateAt("DEV", c.state, true, start);
    EXPECT_EQ(table.IsIdleTooLongAt("DEV", kManagerIntervals, kDefaultInterval,
                                    start + c.elapsed),
              c.wantIdle);
  }
  // A state missing from the map takes the caller's default.
  Table table;
  // Touched at 1 with a default of 50: at 51 the age is 50 and still within it, at 52 it is 51 and
  // past it.
  table.SetStateAt("DEV", 3, true, 0 + 1);
  EXPECT_FALSE(table.IsIdleTooLongAt("DEV", {{1, 10}}, 50, 51));
  EXPECT_TRUE(table.IsIdleTooLongAt("DEV", {{1, 10}}, 50, 52));
}

TEST(DeviceDownloadStateTable, RealClockTouchIsNotIdle) {
  Table table;
  table.SetState("DEV", Table::kSearching, true);
  EXPECT_FALSE(table.IsIdleTooLong("DEV", kManagerIntervals, kDefaultInterval));
  EXPECT_GT(EntryOf(table, "DEV").lastActivity, 0);
  EXPECT_LE(EntryOf(table, "DEV").lastActivity, xGetTickCount64());
  table.Remove("DEV");
  EXPECT_FALSE(table.GetEntry("DEV", nullptr));
  EXPECT_TRUE(table.IsIdleTooLong("DEV", kManagerIntervals, kDefaultInterval));
}

TEST(DeviceDownloadStateTable, TakeExpiredFiltersByAgeAndState) {
  Table table;
  table.SetStateAt("OLD3", 3, true, 1000);
  table.SetStateAt("OLD4", 4, true, 1000);
  table.SetStateAt("NEW4", 4, true, 9000);
  std::vector<std::string> out;
  // At 10000 the OLD entries are 9000 ms old and NEW4 only 1000, against a limit of 5000. OLD3 is
  // old enough but not in state 4, so it stays.
  table.TakeExpiredAt(out, 5000, 4, 10000);
  EXPECT_EQ(out, std::vector<std::string>{"OLD4"});
  EXPECT_EQ(table.GetCount(), 2u);
  out.clear();
  table.TakeExpiredAt(out, 5000, 0, 10000);  // any state
  EXPECT_EQ(out, std::vector<std::string>{"OLD3"});
  EXPECT_TRUE(table.GetEntry("NEW4", nullptr));
}

TEST(DeviceDownloadStateTable, ParallelCallersKeepOneEntryPerDevice) {
  Table table;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&table, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string idno = "DEV" + std::to_string(i % 50);
        // Adding t makes the threads write different states, within 1 to 4, for the same device at
        // the same step.
        table.SetState(idno, 1 + (i + t) % 4, (i & 1) != 0);
        table.IsIdleTooLong(idno, kManagerIntervals, kDefaultInterval);
        if (i % 97 == 0) table.Remove(idno);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(table.GetCount(), 50u);
  for (int i = 0; i < 50; ++i) {
    Table::Entry entry;
    // An absent device is tolerated because removals run alongside the writes; one that is present
    // must hold a state some thread wrote.
    if (table.GetEntry("DEV" + std::to_string(i), &entry)) {
      EXPECT_GE(entry.state, 1);
      EXPECT_LE(entry.state, 4);
    }
  }
}

}  // namespace
