/*
 * Checks that xLazyInstance makes its object on the first Get, hands the same pointer to later
 * callers and can make a new one after Delete. Counted raises global counters when made and
 * destroyed, so a test first zeroes those it compares.
 */
#include "foundation/xLazyInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_made{0};
std::atomic<int> g_deleted{0};

struct Counted {
  Counted() { ++g_made; }
  ~Counted() { ++g_deleted; }
};

TEST(xLazyInstance, FirstCallersAtOnceShareOneObject) {
  g_made = 0;
  xLazyInstance<Counted> ins;
  // Holds the eight threads back so that their first Get calls come as close together as possible.
  // Each thread writes its own element of seen, so that needs no lock.
  std::atomic<bool> go{false};
  std::vector<Counted*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = ins.Get();
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, g_made);
  for (Counted* p : seen) EXPECT_EQ(seen[0], p);
  ins.Delete();
}

TEST(xLazyInstance, FindMakesNothingAndDeleteAllowsANewObject) {
  g_made = 0;
  g_deleted = 0;
  xLazyInstance<Counted> ins;
  EXPECT_EQ(nullptr, ins.Find());
  ins.Delete();  // nothing to delete
  EXPECT_EQ(0, g_deleted);
  Counted* first = ins.Get();
  EXPECT_EQ(first, ins.Find());
  int stoppedBefore = -1;
  ins.Delete([&](Counted* p) {
    EXPECT_EQ(first, p);
    stoppedBefore = g_deleted;
  });
  EXPECT_EQ(0, stoppedBefore);  // the hook ran before the delete
  EXPECT_EQ(1, g_deleted);
  EXPECT_EQ(nullptr, ins.Find());
  ins.Get();
  EXPECT_EQ(2, g_made);
  ins.Delete();
}

TEST(xLazyInstance, MakerRunsOnceWithItsArguments) {
  xLazyInstance<int> ins;
  int calls = 0;
  // The second Get must return the stored object without calling make again.
  auto make = [&] {
    ++calls;
    return new int(42);
  };
  EXPECT_EQ(42, *ins.Get(make));
  EXPECT_EQ(42, *ins.Get(make));
  EXPECT_EQ(1, calls);
  ins.Delete();
}

}  // namespace
