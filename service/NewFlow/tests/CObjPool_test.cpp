#include "service/NewFlow/CObjPool.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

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
    for (int i = 0; i < 11; ++i) taken.push_back(pool.Get());
    EXPECT_EQ(20u, pool.GetObjectCount());
    EXPECT_EQ(9u, pool.GetIdleCount());
    for (int i = 0; i < 9; ++i) pool.Get();  // the idle ones, so the next come back in order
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
  pool.Put(b, 20);  // after the interval: the longest idle go
  EXPECT_EQ(2u, pool.GetIdleCount());
  EXPECT_EQ(2u, pool.GetObjectCount());
  EXPECT_EQ(a, pool.Get());
  EXPECT_EQ(b, pool.Get());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pool.Put(nullptr, 20);  // trims without storing anything
  EXPECT_EQ(0u, pool.GetIdleCount());
}

}  // namespace
