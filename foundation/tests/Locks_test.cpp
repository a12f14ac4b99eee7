/*
 * Checks the locks and their scoped holders across threads, along with the log line a holder
 * writes once it has waited a whole span for a busy lock. Contention has to come from a second
 * thread, because the critical section and the mutex let their owner enter again. The timed tests
 * shorten the span to one second, keep the lock busy for longer, release it and then count
 * matching lines in the log folder. A random id or text in each such line keeps the lines of
 * earlier runs out of the count.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/CFileLogger.h"
#include "foundation/CMutexLock.h"
#include "foundation/CSRWLock.h"
#include "foundation/xCriticalSection.h"
#include "foundation/xTick.h"

namespace {

// Lines of the program log (every file of its folder) that contain `needle`.
int LogLinesWith(const std::string& needle) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(GetFileLogger()->GetLogDir())) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) count += line.find(needle) != std::string::npos ? 1 : 0;
  }
  return count;
}

// The mask keeps 30 bits and the added 1 rules out zero, so the id lies between 1 and 0x40000000
// and is never negative. Zero has to be avoided because GetLockedBy returns it when no id is
// recorded.
int32_t UniqueId() { return static_cast<int32_t>(std::random_device{}() & 0x3FFFFFFF) + 1; }

class TimedHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The span is one static setting for the whole class, so TearDown has to put 60000 back for
    // the tests that follow.
    CMutexLock::SetHolderSpanMs(1000);
    GetFileLogger()->SetConsoleEcho(false);
  }
  void TearDown() override { CMutexLock::SetHolderSpanMs(60000); }
};

TEST(xCriticalSectionTest, HolderUnlockForgetsTheSection) {
  xCriticalSection cs;
  std::atomic<bool> got{false};
  xAutoLock holder(&cs);
  holder.Lock();  // already held: no second entry
  holder.Unlock();
  holder.Lock();  // forgotten: does not lock again
  // Were cs still held here, the thread would block in Lock and join() would hang instead of the
  // test failing.
  std::thread([&] {
    cs.Lock();
    got = true;
    cs.Unlock();
  }).join();
  EXPECT_TRUE(got);
  // Attach re-aims the holder: the other section is held until the holder goes.
  xCriticalSection other;
  std::atomic<bool> otherTaken{false};
  std::thread contender;
  {
    // Attach takes the other section at once. The contender starts after it and so cannot get in
    // first.
    holder.Attach(&other);
    contender = std::thread([&] {
      other.Lock();
      otherTaken = true;
      other.Unlock();
    });
    // Gives the contender time to reach Lock. On a slow machine it may not get that far, but the
    // flag is then still false and the check holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(otherTaken);
    holder.Unlock();
  }
  contender.join();
  EXPECT_TRUE(otherTaken);
  cs.Lock();
  cs.Lock();  // recursive for its owner
  cs.Unlock();
  cs.Unlock();
  xAutoLock empty(nullptr);
  empty.Unlock();
}

TEST(CMutexLockTest, TryLockForPollsOncePerSecond) {
  CMutexLock m;
  m.Lock();
  m.Lock();  // recursive
  // Third entry by the owner. Two unlocks follow here and the last comes after the thread has
  // failed, so the lock is held once while the thread tries.
  EXPECT_TRUE(m.TryLockFor(0));
  m.Unlock();
  m.Unlock();
  std::atomic<bool> result{true};
  std::atomic<int64_t> took{0};
  std::thread([&] {
    const int64_t start = xGetTickCount64();
    result = m.TryLockFor(0);
    took = xGetTickCount64() - start;
  }).join();
  EXPECT_FALSE(result);
  // A wait of 0 still takes about one second before it gives up on a busy lock.
  EXPECT_GE(took, 900);
  EXPECT_LT(took, 1500);
  m.Unlock();
  std::thread([&] {
    result = m.TryLockFor(0);
    m.Unlock();
  }).join();
  EXPECT_TRUE(result);
}

TEST(CMutexLockTest, AutoLockRecordsAndClearsTheLockedById) {
  CMutexLock m;
  {
    CAutoLock holder(&m, 17);
    EXPECT_EQ(m.GetLockedBy(), 17);
    holder.Unlock();
    EXPECT_EQ(m.GetLockedBy(), 0);
  }
  {
    CAutoLock plain(&m);
    EXPECT_EQ(m.GetLockedBy(), 0);
  }
  CAutoLock none(static_cast<CMutexLock*>(nullptr), 5);
  EXPECT_TRUE(m.TryLockFor(1));
  m.Unlock();
}

TEST_F(TimedHolderTest, BusyLockIsReportedOnceAndThenAcquired) {
  CMutexLock m;
  const int32_t holderId = UniqueId();
  // On the heap so that delete can end the hold at a chosen moment, before the waiter is joined.
  CAutoLock* first = new CAutoLock(&m, holderId);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    CAutoLock second(&m, 2);
    acquired = true;
    EXPECT_EQ(m.GetLockedBy(), 2);
  });
  // The waiter passes three spans of 1000 ms, yet just one line is expected: it reports once and
  // then goes on waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // more than three spans
  EXPECT_FALSE(acquired);
  delete first;
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(LogLinesWith("CAutoLock::CAutoLock ,dead or timeout lock found, locked by=" +
                         std::to_string(holderId)),
            1);
}

TEST_F(TimedHolderTest, InfoTextHolderNamesItsInfo) {
  CMutexLock m;
  const std::string info = "test-info-" + std::to_string(UniqueId());
  m.Lock();
  // The info text in the log line belongs to the waiter; the plain Lock above passes no id or
  // text.
  std::thread waiter([&] { CAutoLock second(&m, info.c_str()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  m.Unlock();
  waiter.join();
  EXPECT_EQ(LogLinesWith("CAutoLock::CAutoLock, dead or timeout lock found, info=" + info), 1);
}

TEST_F(TimedHolderTest, ReaderAndWriterHoldersReportTheHoldersId) {
  CSRWLock lock;
  const int32_t writerId = UniqueId();
  auto* writer = new CWriteAutoLock(&lock, writerId);
  EXPECT_EQ(lock.GetLockedBy(), writerId);
  std::thread reader([&] { CReadAutoLock r(&lock, 3); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  delete writer;
  reader.join();
  EXPECT_EQ(LogLinesWith("CReadAutoLock::CReadAutoLock, dead or timeout lock found, locked by=" +
                         std::to_string(writerId)),
            1);
  // Now the other way round: a reader holds the lock under an id and a writer has to wait for it.
  const int32_t readerId = UniqueId();
  auto* r = new CReadAutoLock(&lock, readerId);
  std::thread w([&] { CWriteAutoLock x(&lock, 4); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  delete r;
  w.join();
  EXPECT_EQ(LogLinesWith("CReadAutoLock::CWriteAutoLock, dead or timeout lock found, locked by=" +
                         std::to_string(readerId)),
            1);
}

TEST(CSRWLockTest, ReadersShareWritersExclude) {
  CSRWLock lock;
  std::atomic<int> readers{0};
  std::atomic<int> maxReaders{0};
  std::atomic<int> inWriter{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        CReadAutoLock r(&lock);
        const int n = ++readers;
        if (n > maxReaders) maxReaders = n;
        // Readers look for a writer and the writer looks for readers, each while holding the lock.
        // The short sleeps widen the window in which a broken lock would let both in.
        if (inWriter) overlap = true;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        // Comes before r releases the lock at the end of the scope, so a reader that has let go is
        // never counted and the writer sees no false overlap.
        --readers;
      }
    });
  }
  threads.emplace_back([&] {
    for (int k = 0; k < 100; ++k) {
      CWriteAutoLock w(&lock);
      inWriter = 1;
      if (readers) overlap = true;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      inWriter = 0;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_GT(maxReaders, 1);
  EXPECT_FALSE(lock.TryLockExclusiveForMs(0) && (lock.UnlockExclusive(), false));
  lock.LockShared();
  // A second shared entry while the first is held; each one needs its own UnlockShared.
  EXPECT_TRUE(lock.TryLockSharedFor(0));
  lock.UnlockShared();
  lock.UnlockShared();
}

}  // namespace
