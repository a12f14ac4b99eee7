// label: redis
// fixtures: redis
// The frame queue over the real libkvlink.so and a real redis-server (database 2).
#include "service/devicedownload/CRedisFrameQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/support/TestProgramCopy.h"
#include "foundation/xRedisClientPool.h"
#include "platform/kvlink/tests/support/RedisTestServer.h"

namespace {

// The built library is not loaded from here by name. The last test hands this path to the program
// copy, which puts the file beside it as libkvlink.so.
const std::string kLibrary = std::string(NOLT_BINARY_DIR) + "/platform/kvlink/libkvlink.so";
constexpr int kBuf = CRedisFrameQueue::kBufferSize;

// The process id is part of the key, so two runs against the same server do not write to each
// other's lists.
std::string Key(const char* name) {
  return "wifidown_test:" + std::to_string(getpid()) + ":" + name;
}

// The pattern repeats after 251 bytes, which fits no power-of-two block, so a shifted or dropped
// block shows up in a comparison. It also contains zero bytes: with seed 1, byte 215 is (1505 + 1)
// % 251 = 0. A payload cut at the first zero would therefore fail.
std::string Payload(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed) % 251);
  return s;
}

TEST(CRedisFrameQueueTest, WithoutRedisStoresNothing) {
  CRedisFrameQueue queue(nullptr, "wifidown_1");
  queue.Init();
  // The outputs start at values the queue would not leave by chance (5 here, 9 below), so the
  // zeros checked afterwards prove that the failing calls wrote them.
  int reason = 5;
  EXPECT_FALSE(queue.PushFrameEx({1, 3, 0}, "abc", &reason));
  EXPECT_EQ(reason, 0);
  std::vector<char> dest(kBuf);
  int length = 9;
  EXPECT_FALSE(queue.PopFrameEx(nullptr, dest.data(), &length));
  EXPECT_EQ(length, 0);
  queue.Clear();
  EXPECT_EQ(queue.GetSize(), 0);
}

// The DISABLED_ prefix keeps gtest from running this body in an ordinary run.
// WorksOverTheLocalRedis runs it by name in a copy of the program.
TEST(CRedisFrameQueueTest, DISABLED_OverRedis) {
  const RedisTestServer server = RedisTestServer::Load();
  ASSERT_NE(server.port, 0);
  xRedisClientPool pool;
  pool.StartEx("127.0.0.1", server.port, server.password, 2);
  ASSERT_TRUE(pool.IsStarted());
  std::vector<char> dest(kBuf);

  {
    SCOPED_TRACE("frames come back in order with their heads; the count follows");
    CRedisFrameQueue queue(&pool, Key("order"));
    queue.Init();
    const std::string a = Payload(1000, 1), b = Payload(70000, 2);
    ASSERT_TRUE(queue.PushFrame({0, 1000, 0}, a.data()));
    ASSERT_TRUE(queue.PushFrame({7, 70000, 0x1122334455667788ull}, b.data()));
    // GetSize counts bytes, with 16 for each head: 1016 + 70016 = 71032. The list length on the
    // next line counts elements, so it is 2.
    EXPECT_EQ(queue.GetSize(), 16 + 1000 + 16 + 70000);
    EXPECT_EQ(pool.ListLen(Key("order")), 2);
    RedisFrameHead head;
    ASSERT_TRUE(queue.PopFrame(&head, dest.data()));
    EXPECT_EQ(head.value, 0u);
    EXPECT_EQ(head.length, 1000u);
    EXPECT_EQ(std::string(dest.data(), 1000), a);
    int length = 0;
    ASSERT_TRUE(queue.PopFrameEx(&head, dest.data(), &length));
    EXPECT_EQ(length, 70000);
    EXPECT_EQ(head.value, 7u);
    EXPECT_EQ(head.stamp, 0x1122334455667788ull);
    EXPECT_EQ(std::string(dest.data(), 70000), b);
    EXPECT_EQ(queue.GetSize(), 0);
  }
  {
    SCOPED_TRACE("the element is little-endian on the server");
    CRedisFrameQueue queue(&pool, Key("layout"));
    queue.Init();
    ASSERT_TRUE(queue.PushFrame({0x01020304u, 2, 0x0A0B0C0D0E0F1011ull}, "xy"));
    unsigned char raw[64];
    // This pop goes through the pool and not the queue, so it sees the stored element itself: 16
    // bytes of head followed by the 2 of payload.
    ASSERT_EQ(pool.ListPop(Key("layout"), raw, sizeof raw), 18);
    const unsigned char want[18] = {4, 3, 2, 1, 2, 0, 0, 0, 0x11, 0x10, 0x0F, 0x0E,
                                    0x0D, 0x0C, 0x0B, 0x0A, 'x', 'y'};
    EXPECT_EQ(std::memcmp(raw, want, sizeof want), 0);
  }
  {
    SCOPED_TRACE("an empty queue ends a drain without touching the buffer");
    CRedisFrameQueue queue(&pool, Key("empty"));
    queue.Init();
    std::memset(dest.data(), 'Q', 64);
    // The nines must survive the failed pop: only the length is set to 0, while head and buffer
    // stay as they were.
    RedisFrameHead head{9, 9, 9};
    int length = 3;
    EXPECT_FALSE(queue.PopFrameEx(&head, dest.data(), &length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(head.value, 9u);
    EXPECT_EQ(std::string(dest.data(), 64), std::string(64, 'Q'));
  }
  {
    SCOPED_TRACE("an element over the push buffer is refused, one that fills it is taken");
    CRedisFrameQueue queue(&pool, Key("big"));
    queue.Init();
    const std::string full = Payload(kBuf - 16, 3);
    // With the head this element is kBuf - 15 + 16 = kBuf + 1 bytes, one too many. The push
    // further down makes exactly kBuf and must pass.
    EXPECT_FALSE(queue.PushFrame({0, static_cast<uint32_t>(kBuf - 15), 0}, full.data()));
    EXPECT_EQ(queue.GetSize(), 0);
    ASSERT_TRUE(queue.PushFrame({0, static_cast<uint32_t>(kBuf - 16), 0}, full.data()));
    int length = 0;
    ASSERT_TRUE(queue.PopFrameEx(nullptr, dest.data(), &length));
    EXPECT_EQ(length, kBuf - 16);
    EXPECT_EQ(std::string(dest.data(), length), full);
  }
  {
    SCOPED_TRACE("Init and destruction clear what an earlier writer left under the key");
    pool.DeleteKey(Key("left"));
    // The key is deleted first so that this push returns a list length of 1. The 40 bytes stand
    // for leftovers that did not come through a queue object.
    ASSERT_EQ(pool.ListPushBackBin(Key("left"), Payload(40, 4).data(), 40), 1);
    auto queue = std::make_unique<CRedisFrameQueue>(&pool, Key("left"));
    queue->Init();
    EXPECT_EQ(pool.ListLen(Key("left")), 0);
    ASSERT_TRUE(queue->PushFrame({0, 4, 0}, "abcd"));
    queue.reset();
    EXPECT_EQ(pool.ListLen(Key("left")), 0);
  }
  {
    SCOPED_TRACE("pushes from library threads while the worker drains lose nothing");
    CRedisFrameQueue queue(&pool, Key("parallel"));
    queue.Init();
    constexpr int kPerThread = 200;
    std::atomic<int> pushed{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 2; ++t) {
      pushers.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Size and content follow from the thread number and the index, and both travel in the
          // head (value and stamp). The reader can rebuild the expected payload from the head
          // alone.
          const std::string p = Payload(100 + i, t);
          if (queue.PushFrame({static_cast<uint32_t>(t), static_cast<uint32_t>(p.size()),
                               static_cast<uint64_t>(i)},
                              p.data()))
            ++pushed;
        }
        ++finished;
      });
    }
    int popped = 0;
    int64_t bytes = 0;
    uint64_t next[2] = {0, 0};
    auto drain = [&] {
      RedisFrameHead head;
      int length = 0;
      while (queue.PopFrameEx(&head, dest.data(), &length)) {
        ASSERT_LT(head.value, 2u);
        EXPECT_EQ(head.stamp, next[head.value]++);  // each thread's frames stay in order
        EXPECT_EQ(std::string(dest.data(), length),
                  Payload(100 + head.stamp, static_cast<int>(head.value)));
        ++popped;
        bytes += 16 + length;
      }
    };
    while (finished < 2) drain();
    for (auto& th : pushers) th.join();
    // A drain stops at the first empty pop, and a last frame may arrive just after it. Only this
    // drain, after both threads have joined, is sure to leave nothing in the list.
    drain();
    EXPECT_EQ(pushed.load(), 2 * kPerThread);
    EXPECT_EQ(popped, 2 * kPerThread);
    EXPECT_EQ(queue.GetSize(), 0);
    EXPECT_GT(bytes, 0);
  }
  // A failed ASSERT in the test body returns before this line, so the mark is set only when the
  // body has run to its end.
  TestProgramCopy::MarkDone();
}

TEST(CRedisFrameQueueTest, WorksOverTheLocalRedis) {
  TestProgramCopy copy;
  copy.AddFile(kLibrary, "libkvlink.so");
  EXPECT_TRUE(copy.Passes("CRedisFrameQueueTest.DISABLED_OverRedis"));
}

}  // namespace
