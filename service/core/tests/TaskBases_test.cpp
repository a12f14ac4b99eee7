/*
 * Tests the liveness check of xSafeMemoryCheck, pool tasks that delete themselves, and two small
 * helpers for task types and AES keys. An object counts as live only while its address is
 * registered and its marker bytes are intact, so the tests break one condition at a time. The pool
 * test then uses that check on tasks that are already gone.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "service/core/AESKeys.h"
#include "service/core/CThrdPoolTaskBase.h"
#include "service/core/DownFileTaskType.h"
#include "service/core/xSafeMemoryCheck.h"

namespace {

struct Job : xSafeMemoryCheck {
  int payload = 7;
};

// Keeps its storage in one buffer so a test can look at the bytes after destruction.
alignas(Job) unsigned char g_slot[sizeof(Job)];

TEST(SafeMemory, LiveDestroyedAndReusedObjects) {
  Job* job = new (g_slot) Job;
  EXPECT_TRUE(job->IsSafeMemory());
  job->~Job();
  // The static form takes the bare address, as no member may be called on a destroyed object.
  EXPECT_FALSE(xSafeMemoryCheck::IsSafeMemory(job));
  // The marker is cleared too, not only the registration.
  const unsigned char zeros[18] = {};
  EXPECT_EQ(std::memcmp(g_slot + sizeof(void*), zeros, 18), 0);

  Job* again = new (g_slot) Job;  // same address, new life
  EXPECT_TRUE(again->IsSafeMemory());
  again->~Job();

  // Reused by something that is no checked object but holds the marker bytes.
  std::memset(g_slot, 0, sizeof(g_slot));
  // Copies 16 letters and the terminating zero. The right bytes alone must not pass, because no
  // constructor registered this address.
  std::memcpy(g_slot + sizeof(void*), "MEMORY_VALIDFLAG", 17);
  EXPECT_FALSE(xSafeMemoryCheck::IsSafeMemory(reinterpret_cast<Job*>(g_slot)));
}

TEST(SafeMemory, FreedAndUnmappedMemoryIsNeverRead) {
  long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Job* job = new (mem) Job;
  EXPECT_TRUE(job->IsSafeMemory());
  job->~Job();
  ASSERT_EQ(munmap(mem, page), 0);
  EXPECT_FALSE(xSafeMemoryCheck::IsSafeMemory(job));  // would fault if it read the marker
  EXPECT_FALSE(xSafeMemoryCheck::IsSafeMemory(nullptr));

  Job* heap = new Job;
  delete heap;
  EXPECT_FALSE(xSafeMemoryCheck::IsSafeMemory(heap));  // ASan would catch a read here
}

TEST(SafeMemory, MarkerMustEndInZero) {
  Job* job = new (g_slot) Job;
  char* marker = reinterpret_cast<char*>(g_slot) + sizeof(void*);
  ASSERT_EQ(std::memcmp(marker, "MEMORY_VALIDFLAG", 17), 0);
  // Index 16 is the terminator. The object is still registered, so this shows that the marker is
  // checked as well.
  marker[16] = 'X';
  EXPECT_FALSE(job->IsSafeMemory());
  marker[16] = 0;
  EXPECT_TRUE(job->IsSafeMemory());
  job->~Job();
}

TEST(SafeMemory, CopiesAreLiveOnTheirOwn) {
  auto* a = new Job;
  // The copy has to register its own address; otherwise b would fail the check, or deleting a
  // would end its life too.
  auto* b = new Job(*a);
  *b = *a;
  delete a;
  EXPECT_FALSE(xSafeMemoryCheck::IsSafeMemory(a));
  EXPECT_TRUE(b->IsSafeMemory());
  delete b;
}

TEST(SafeMemory, ManyThreadsCreateAndTest) {
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      // Eight threads make 16000 short-lived objects, and the allocator may hand freed addresses
      // to another thread, so registering and removing must hold up under contention.
      for (int i = 0; i < 2000; ++i) {
        auto* j = new Job;
        if (!j->IsSafeMemory()) ++bad;
        delete j;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// A pool task in the system's form: created on the heap, deletes itself inside DoTask.
class SelfDeletingTask : public CThrdPoolTaskBase {
 public:
  explicit SelfDeletingTask(std::atomic<int>& runs) : runs_(runs) {}
  int DoTask() override {
    ++runs_;
    // The counter is raised first because no member may be touched after this line. runs_ refers
    // to a variable outside the task, which must outlive the pool's work.
    delete this;
    return 1;
  }

 private:
  std::atomic<int>& runs_;
};

TEST(ThrdPoolTaskBase, PostedTasksRunOnceAndDeleteThemselves) {
  TASKHIVE_HANDLE pool = TASKHIVE_StartTaskPool(4, 32);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> runs{0};
  std::vector<SelfDeletingTask*> posted;
  for (int i = 0; i < 100; ++i) {
    auto* task = new SelfDeletingTask(runs);
    // Checked before posting: once the pool has the task, it may run and delete itself at once.
    ASSERT_TRUE(task->IsSafeMemory());
    posted.push_back(task);
    ASSERT_EQ(TASKHIVE_AddTPTask(pool, task), 0);
  }
  // The count of 100 is read right after this, so stopping must first let the queued tasks finish.
  ASSERT_EQ(TASKHIVE_StopTaskPool(pool), 0);
  EXPECT_EQ(runs.load(), 100);
  // Tested only now, since a later task could have been given the address of a deleted one. The
  // pointers serve as addresses and are not dereferenced.
  for (auto* t : posted) EXPECT_FALSE(xSafeMemoryCheck::IsSafeMemory(t));
}

TEST(TaskBases, ToDownFileTaskType) {
  EXPECT_EQ(ToDownFileTaskType(0), 3);
  EXPECT_EQ(ToDownFileTaskType(1), 4);
  // Only 0 and 1 have their own mapping; the other inputs tried, 2 and -1, give 0.
  EXPECT_EQ(ToDownFileTaskType(2), 0);
  EXPECT_EQ(ToDownFileTaskType(-1), 0);
}

TEST(TaskBases, AESKeyDefaultsAndReplacement) {
  EXPECT_EQ(GetAESKey(), "tramcar345345345");
  EXPECT_EQ(GetAESIV(), "5ae23781df9acc55");
  // Key and IV must both be 16 characters. Here the key has 5, in the next call the IV has 17, and
  // either refusal leaves the old pair in force.
  EXPECT_FALSE(SetAESKeyIV("short", "5ae23781df9acc55"));
  EXPECT_FALSE(SetAESKeyIV("tramcar345345345", "5a700877e0cbbc7f3"));
  EXPECT_EQ(GetAESKey(), "tramcar345345345");
  EXPECT_TRUE(SetAESKeyIV("0123456789abcdef", "fedcba9876543210"));
  EXPECT_EQ(GetAESKey(), "0123456789abcdef");
  EXPECT_EQ(GetAESIV(), "fedcba9876543210");
  // The pair is shared by the process, so the defaults go back for tests that run later.
  EXPECT_TRUE(SetAESKeyIV(kDefaultAESKey, kDefaultAESIV));
}

}  // namespace
