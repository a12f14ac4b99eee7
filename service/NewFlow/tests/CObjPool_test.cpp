/*
 * Tests two object pools with different rules. CObjPool makes objects in steps ahead of need,
 * hands out the one idle longest and deletes surplus idle ones during Put, at most once per
 * interval. xObjectPool makes an object only when Get finds none idle, and remembers which ones it
 * lent out. Small types with static counters show how many objects exist or were released. The
 * last test uses a pooled job to check its memory marker.
 */
#include "foundation/CObjPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include <stdexcept>
#include <thread>
#include <vector>

#include "service/NewFlow/CBaseDownloadJob.h"
#include "foundation/xObjectPool.h"

namespace {

// The counter is shared by the tests that use this type, so each pool has to be destroyed before
// the next test compares it with a fixed number.
struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  virtual ~Counted() { --alive; }
};

TEST(CObjPool, GrowsInStepsAndHandsOutInReturnOrder) {
  {
    CObjPool<Counted> pool(10, 1024);
    EXPECT_EQ(10u, pool.GetIdleCount());
    std::vector<Counted*> taken;
    // The pool starts with 10 objects. The eleventh Get finds none idle and adds a step of 10,
    // which leaves 20 in total and 9 idle.
    for (int i = 0; i < 11; ++i) taken.push_back(pool.Get());
    EXPECT_EQ(20u, pool.GetObjectCount());
    EXPECT_EQ(9u, pool.GetIdleCount());
    for (int i = 0; i < 9; ++i) pool.Get();  // the idle ones, so the next come back in order
    // The second argument is the trim interval in milliseconds. 360000 is far longer than the test
    // runs, so nothing is deleted here.
    pool.Put(taken[3], 360000);
    pool.Put(taken[1], 360000);
    EXPECT_EQ(taken[3], pool.Get());
    EXPECT_EQ(taken[1], pool.Get());
    EXPECT_EQ(20, Counted::alive);
  }
  EXPECT_EQ(0, Counted::alive) << "handed-out objects are deleted with the pool too";
}

TEST(CObjPool, TrimKeepsTheNewestIdleOnesOncePerInterval) {
  CObjPool<Counted> pool(5, 2);
  Counted* a = pool.Get();
  pool.Put(a, 360000);  // within the interval: no trim
  EXPECT_EQ(5u, pool.GetIdleCount());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Counted* b = pool.Get();
  // This Get took the next of the five, so a is now behind the three never used and b goes behind
  // a. Keeping 2 deletes those three from the front.
  pool.Put(b, 20);  // after the interval: the longest idle go
  EXPECT_EQ(2u, pool.GetIdleCount());
  EXPECT_EQ(2u, pool.GetObjectCount());
  EXPECT_EQ(a, pool.Get());
  EXPECT_EQ(b, pool.Get());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pool.Put(nullptr, 20);  // trims without storing anything
  EXPECT_EQ(0u, pool.GetIdleCount());
}


// Objects are handed out to one user at a time, whatever the number of threads.
TEST(CObjPool, ManyThreadsNeverShareAnObject) {
  {
    CObjPool<Counted> pool(4, 8);
    std::vector<std::thread> threads;
    std::atomic<int> clashes{0};
    std::mutex seenLock;
    std::set<Counted*> inUse;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          Counted* obj = pool.Get();
          {
            std::lock_guard<std::mutex> hold(seenLock);
            // A failed insert means another thread still holds the same object.
            if (!inUse.insert(obj).second) ++clashes;
          }
          {
            std::lock_guard<std::mutex> hold(seenLock);
            // The object leaves the set before it goes back. After Put another thread may get it
            // at once, and would then count a clash that never happened.
            inUse.erase(obj);
          }
          // Every hundredth Put passes an interval of 0, so trims run in the middle of the other
          // threads' gets and puts.
          pool.Put(obj, i % 100 == 0 ? 0 : 360000);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, clashes.load());
    EXPECT_LE(pool.GetIdleCount(), pool.GetObjectCount());
    EXPECT_EQ(static_cast<int>(pool.GetObjectCount()), Counted::alive);
  }
  EXPECT_EQ(0, Counted::alive);
}

struct Throwing {
  static inline int deleted = 0;
  // Destructors are noexcept by default, and a throw would end the program. The count goes up
  // before the throw, so failed deletions are counted as well.
  virtual ~Throwing() noexcept(false) {
    ++deleted;
    throw std::runtime_error("bad destructor");
  }
};

TEST(CObjPool, FailingDestructorDoesNotStopTheTrim) {
  Throwing::deleted = 0;
  {
    CObjPool<Throwing> pool(5, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The interval of 1 ms is over, so the trim goes from 5 objects down to 1. All 4 destructors
    // throw, and the loop must still reach the last.
    pool.Put(nullptr, 1);
    EXPECT_EQ(1u, pool.GetIdleCount());
    EXPECT_EQ(4, Throwing::deleted);
  }
  EXPECT_EQ(5, Throwing::deleted);
}

struct NeverMade {
  NeverMade() { throw std::bad_alloc(); }
  virtual ~NeverMade() = default;
};

TEST(CObjPool, NoObjectWhenNothingCanBeMade) {
  CObjPool<Counted> empty(0, 4);
  EXPECT_EQ(nullptr, empty.Get()) << "a grow step of 0 adds nothing";
  EXPECT_THROW(CObjPool<NeverMade>(3, 4), std::bad_alloc);
}

struct Ring {
  static inline int released = 0;
  static inline int alive = 0;
  Ring() { ++alive; }
  virtual ~Ring() { --alive; }
  void Release() { ++released; }
};

TEST(xObjectPool, MakesOnDemandAndTakesBackOnlyItsOwn) {
  Ring::released = 0;
  {
    xObjectPool<Ring> pool;
    EXPECT_EQ(0, Ring::alive) << "nothing is made before the first Get";
    Ring* a = pool.Get();
    Ring* b = pool.Get();
    EXPECT_EQ(2, Ring::alive);
    Ring stranger;
    pool.Put(&stranger);  // not handed out by this pool: ignored
    pool.Put(nullptr);
    pool.Put(b);
    // If b were stored twice, two later calls of Get could hand the same object to two users.
    pool.Put(b);  // a second put of the same object is ignored too
    EXPECT_EQ(1u, pool.GetIdleCount());
    EXPECT_EQ(1u, pool.GetInUseCount());
    EXPECT_EQ(b, pool.Get());
    pool.Put(b);
    // Only the idle b is released here. The pool's own destructor releases a, which brings the
    // count to 2.
    pool.ClearIdle();
    EXPECT_EQ(1, Ring::released);
    EXPECT_EQ(0u, pool.GetIdleCount());
    (void)a;
  }
  EXPECT_EQ(2, Ring::released) << "objects still handed out are released with the pool";
  EXPECT_EQ(0, Ring::alive);
}

struct Job : CBaseDownloadJob {};

TEST(CBaseDownloadJob, MarkerLivesExactlyAsLongAsTheJob) {
  CObjPool<Job> pool(2, 0);
  Job* job = pool.Get();
  EXPECT_TRUE(xSafeMemoryCheck::IsSafeMemory(job));
  // With an interval of 0 and a keep count of 0 the job is deleted inside Put, so the next check
  // gets a pointer to a job that no longer exists.
  pool.Put(job, 0);  // trimmed at once: keep count 0
  EXPECT_FALSE(xSafeMemoryCheck::IsSafeMemory(job));
}

}  // namespace
