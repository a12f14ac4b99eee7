// label: redis
// fixtures: redis
// The binding over the real libkvlink.so and a real redis-server (database 2).
#include "foundation/xRawRedisClient.h"
#include "foundation/xRedisClientPool.h"
#include "foundation/xRedisDll.h"
#include "foundation/xRedisSubscriber.h"
#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/kvlink/tests/support/RedisTestServer.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

const std::string kLibrary = std::string(NOLT_BINARY_DIR) + "/platform/kvlink/libkvlink.so";
// The explicit length is needed because the text starts with a NUL and would otherwise be empty.
// NULs at the start, middle and end expose code that stops at one.
const std::string kBinary("\0x\0y\0", 5);

// The process id keeps concurrent runs on the same database apart, while one name gives the same
// key throughout a run.
std::string Key(const char* name) {
    return "binding_test:" + std::to_string(getpid()) + ":" + name;
}

// Polls every 10 ms for about 3 seconds, then tries a last time. pred may run hundreds of times,
// so any action inside it is repeated.
template <typename Pred>
bool WaitUntil(Pred pred) {
    for (int i = 0; i < 300; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Collects messages for the test. The callback is a plain function, so the object arrives as self.
// count is raised last, so a waiter that sees it above zero finds channel and data filled in; both
// are still read under the lock, as more messages may arrive.
struct Received {
    std::mutex lock;
    std::string channel, data;
    std::atomic<int> count{0};
    static void Deliver(void* self, const char* channel, const void* data, int length) {
        auto* r = static_cast<Received*>(self);
        std::lock_guard<std::mutex> hold(r->lock);
        r->channel = channel;
        r->data.assign(static_cast<const char*>(data), length);
        ++r->count;
    }
};

// Disabled in a normal run because it expects the library in the program's own folder. The test at
// the end runs it by name in a copied program.
TEST(xRedisClientPoolTest, DISABLED_LoadedFromProgramFolder) {
    const RedisTestServer server = RedisTestServer::Load();
    ASSERT_NE(server.port, 0);
    ASSERT_TRUE(xRedisDll::GetInstance()->IsLoaded());

    xRedisClientPool pool;
    // A wrong password must leave the pool stopped yet still usable, so the same object is started
    // again with the right one.
    pool.StartEx("127.0.0.1", server.port, "wrong", 2);
    EXPECT_FALSE(pool.IsStarted());
    pool.StartEx("127.0.0.1", server.port, server.password, 2);
    ASSERT_TRUE(pool.IsStarted());

    // Strings and expiry.
    pool.SetStr(Key("s"), "text");
    EXPECT_EQ(pool.GetStr(Key("s"), "fb"), "text");
    EXPECT_EQ(pool.GetStr(Key("none"), "fb"), "fb");
    EXPECT_TRUE(pool.SetTimeOut(Key("s"), 1));
    EXPECT_FALSE(pool.SetTimeOut(Key("none"), 1));
    // Once the key has expired, GetStr returns the fallback, which ends the wait.
    EXPECT_TRUE(WaitUntil([&] { return pool.GetStr(Key("s"), "gone") == "gone"; }));

    // Binary strings and hashes keep their NULs.
    char buf[16];
    // len passes in the room available in buf, so it is set afresh before each call.
    int len = sizeof buf;
    pool.SetBin(Key("b"), kBinary.data(), 5);
    EXPECT_EQ(pool.GetBin(Key("b"), buf, &len), 5);
    EXPECT_EQ(std::string(buf, 5), kBinary);
    len = 2;
    EXPECT_EQ(pool.GetBin(Key("b"), buf, &len), 0);  // does not fit
    EXPECT_EQ(pool.HSetBin(Key("h"), "f", kBinary.data(), 5), 0);
    len = sizeof buf;
    EXPECT_EQ(pool.HGetBin(Key("h"), "f", buf, &len), 5);
    EXPECT_EQ(std::string(buf, 5), kBinary);
    pool.HDeleteKey(Key("h"), "f");
    len = sizeof buf;
    EXPECT_EQ(pool.HGetBin(Key("h"), "f", buf, &len), 0);

    // Lists: the device download's frame queue pattern, with an oversized head left in place.
    pool.DeleteKey(Key("l"));
    EXPECT_EQ(pool.ListPushBackBin(Key("l"), kBinary.data(), 5), 1);
    EXPECT_EQ(pool.ListPushBackBin(Key("l"), std::string(40, 'L').data(), 40), 2);
    EXPECT_EQ(pool.ListLen(Key("l")), 2);
    EXPECT_EQ(pool.ListPop(Key("l"), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), kBinary);
    // The 40-byte head does not fit the 16 bytes of buf: the result is -1 and the entry stays, so
    // the larger buffer below can still fetch it. An empty list gives 0 instead.
    EXPECT_EQ(pool.ListPop(Key("l"), buf, sizeof buf), -1);
    EXPECT_EQ(pool.ListLen(Key("l")), 1);
    char big[64];
    EXPECT_EQ(pool.ListPop(Key("l"), big, sizeof big), 40);
    EXPECT_EQ(pool.ListPop(Key("l"), big, sizeof big), 0);

    // Publish and subscribe.
    Received got;
    xRedisSubscriber sub(L"test");
    ASSERT_EQ(sub.SubscribeBeginEx("127.0.0.1", server.port, server.password, 1000), 0);
    ASSERT_EQ(sub.Subscribe(Key("ch").c_str(), &Received::Deliver, &got, 0), 0);
    // Redis does not keep published messages, so one sent before the subscription takes effect is
    // lost. Publishing inside the poll repeats it until one arrives.
    EXPECT_TRUE(WaitUntil([&] {
        pool.PublishBin(Key("ch"), kBinary.data(), 5);
        return got.count > 0;
    }));
    {
        std::lock_guard<std::mutex> hold(got.lock);
        EXPECT_EQ(got.channel, Key("ch"));
        EXPECT_EQ(got.data, kBinary);
    }
    EXPECT_EQ(sub.SubscribeEnd(), 0);
    EXPECT_EQ(sub.SubscribeEnd(), 1);

    // Raw connections: released once, whether by the pool or by the client's destructor.
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<xRawRedisClient> clients[8];
        for (auto& c : clients) {
            c.reset(pool.GetAConnection(0, 0));
            ASSERT_NE(c, nullptr);
            ASSERT_NE(c->GetConnection(), nullptr) << "round " << round;
        }
        auto* reply = static_cast<redisReply*>(clients[0]->DoCommand("PING"));
        ASSERT_NE(reply, nullptr);
        EXPECT_STREQ(reply->str, "PONG");
        clients[0]->FreeReply(reply);
        // AppendCommand only queues the command. Its reply has to be collected before the
        // connection is given back, or it would be left waiting there for the next user.
        EXPECT_TRUE(clients[1]->AppendCommand("PING"));
        reply = static_cast<redisReply*>(clients[1]->GetReply());
        ASSERT_NE(reply, nullptr);
        clients[1]->FreeReply(reply);
        // The unique_ptr still owns the client object after this; only the connection goes back.
        // The destructor must then not return it a second time.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pool.ReleaseAConnection(clients[i].get(), 0, 0), 0);
        EXPECT_EQ(pool.ReleaseAConnection(clients[0].get(), 0, 0), 1);  // holds none any more
    }  // the other four go back through their destructors

    // The keys are deleted before Stop, since this needs a running pool.
    pool.DeleteKey(Key("b"));
    pool.DeleteKey(Key("l"));
    pool.Stop();
    EXPECT_FALSE(pool.IsStarted());
    EXPECT_EQ(pool.GetStr(Key("b"), "stopped"), "stopped");
    // A failed ASSERT returns from the test early, so this mark is only reached when all of them
    // held.
    TestProgramCopy::MarkDone();
}

TEST(xRedisClientPoolTest, WorksThroughTheLibraryOfTheProgramFolder) {
    TestProgramCopy copy;
    // The library is placed beside the copied program, where the disabled test expects to load it
    // from.
    copy.AddFile(kLibrary, "libkvlink.so");
    EXPECT_TRUE(copy.Passes("xRedisClientPoolTest.DISABLED_LoadedFromProgramFolder"));
}

}  // namespace
