// label: redis
// fixtures: redis
// link: kvlink
#include "platform/kvlink/kvlink.h"
#include "platform/kvlink/tests/support/RedisTestServer.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The explicit length is needed: built from the literal alone, the string would end at the first
// NUL and hold just "a".
const std::string kBinary("a\0b\0\0c", 6);

// Gives each test one library reference and a pool on database 2 of the fixture server. Tests that
// use other handles open and close them themselves.
class KvlinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = RedisTestServer::Load();
        // Port 0 stands for a fixture that could not be loaded; the assertion stops before any
        // connection is tried.
        ASSERT_NE(server_.port, 0) << "redis fixture missing";
        KVLINK_Init();
        ASSERT_EQ(KVLINK_StartEx("127.0.0.1", server_.port, server_.password.c_str(), 2, &pool_), 0);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override {
        // A test that has already closed the pool sets pool_ to null so that it is not stopped
        // again here.
        if (pool_) KVLINK_Stop(pool_);
        KVLINK_Free();
    }
    // Keys of this process only: tests of other programs share the server.
    std::string Key(const char* name) const {
        // For process 4242 and name "str" this gives "kvlink_test:4242:str".
        return "kvlink_test:" + std::to_string(getpid()) + ":" + name;
    }
    RedisTestServer server_;
    void* pool_ = nullptr;
};

TEST_F(KvlinkTest, StartFailsWithoutServerOrPassword) {
    // Each case spoils one thing only: the first two reach the server and fail at the password,
    // the third has the right password but no listener.
    struct Case { const char* name; int port; std::string password; } cases[] = {
        {"wrong password", server_.port, "not-the-password"},
        {"no password", server_.port, ""},
        {"closed port", 1, server_.password},
    };
    for (const auto& c : cases) {
        // Starts as a non-null dummy so that the null check below proves that StartEx cleared it.
        void* pool = reinterpret_cast<void*>(1);
        EXPECT_EQ(KVLINK_StartEx("127.0.0.1", c.port, c.password.c_str(), 0, &pool),
                  KVLINK_ERR_CONNECT) << c.name;
        EXPECT_EQ(pool, nullptr) << c.name;
    }
}

TEST_F(KvlinkTest, StringsAndExpiry) {
    const std::string key = Key("str");
    EXPECT_EQ(KVLINK_SetStr(pool_, key.c_str(), "hello"), 0);
    ASSERT_NE(KVLINK_GetStr(pool_, key.c_str(), "x"), nullptr);
    EXPECT_STREQ(KVLINK_GetStr(pool_, key.c_str(), "x"), "hello");
    // A null value must leave an existing key with empty text, which reads back as "" and not as
    // null.
    EXPECT_EQ(KVLINK_SetStr(pool_, key.c_str(), nullptr), 0);
    EXPECT_STREQ(KVLINK_GetStr(pool_, key.c_str(), "x"), "");
    // The fallback "x" must not come back for a missing key.
    EXPECT_EQ(KVLINK_GetStr(pool_, Key("missing").c_str(), "x"), nullptr);

    EXPECT_EQ(KVLINK_SetTimeOut(pool_, Key("missing").c_str(), 1), KVLINK_ERR_NOTFOUND);
    EXPECT_EQ(KVLINK_SetTimeOut(pool_, key.c_str(), 1), 0);
    // The key lives for 1 second. Polling for up to 3 seconds ends soon after it expires and still
    // leaves room on a slow machine; the last check decides the result.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (KVLINK_GetStr(pool_, key.c_str(), nullptr) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(KVLINK_GetStr(pool_, key.c_str(), nullptr), nullptr);
}

TEST_F(KvlinkTest, DatabaseIndexSeparatesKeys) {
    const std::string key = Key("db");
    ASSERT_EQ(KVLINK_SetStr(pool_, key.c_str(), "in db 2"), 0);
    void* db0 = nullptr;
    // Start selects database 0, so the same key name on the same server must be missing there.
    ASSERT_EQ(KVLINK_Start("127.0.0.1", server_.port, server_.password.c_str(), &db0), 0);
    EXPECT_EQ(KVLINK_GetStr(db0, key.c_str(), nullptr), nullptr);
    KVLINK_Stop(db0);
    KVLINK_DeleteKey(pool_, key.c_str());
}

TEST_F(KvlinkTest, BinaryValuesKeepNulsAndNeverOverrunTheBuffer) {
    const std::string key = Key("bin");
    ASSERT_EQ(KVLINK_SetBin(pool_, key.c_str(), kBinary.data(), 6), 0);
    char buf[16];
    // The length is the capacity going in and the value's size coming out, so it is set again
    // before each read.
    int len = sizeof buf;
    ASSERT_EQ(KVLINK_GetBin(pool_, key.c_str(), buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), kBinary);

    // The filler shows whether anything was written: the 6-byte value must not leave even its
    // first 4 bytes here.
    char small[4] = {'z', 'z', 'z', 'z'};
    len = 4;
    EXPECT_EQ(KVLINK_GetBin(pool_, key.c_str(), small, &len), KVLINK_ERR_TOOSMALL);
    // The needed size is reported although nothing was copied, so a caller can retry with a buffer
    // of 6.
    EXPECT_EQ(len, 6);
    EXPECT_EQ(std::string(small, 4), "zzzz");

    len = sizeof buf;
    EXPECT_EQ(KVLINK_GetBin(pool_, Key("missing").c_str(), buf, &len), KVLINK_ERR_NOTFOUND);
    KVLINK_DeleteKey(pool_, key.c_str());
    // Reading once more after the delete shows that the key is really gone.
    len = sizeof buf;
    EXPECT_EQ(KVLINK_GetBin(pool_, key.c_str(), buf, &len), KVLINK_ERR_NOTFOUND);
}

TEST_F(KvlinkTest, Hashes) {
    const std::string key = Key("hash");
    ASSERT_EQ(KVLINK_HSetBin(pool_, key.c_str(), "f1", kBinary.data(), 6), 0);
    // The second field must survive the removal of the first, which is checked further down.
    ASSERT_EQ(KVLINK_HSetBin(pool_, key.c_str(), "f2", "x", 1), 0);
    char buf[16];
    int len = sizeof buf;
    ASSERT_EQ(KVLINK_HGetBin(pool_, key.c_str(), "f1", buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), kBinary);
    EXPECT_EQ(KVLINK_HDeleteKey(pool_, key.c_str(), "f1"), 0);
    len = sizeof buf;
    EXPECT_EQ(KVLINK_HGetBin(pool_, key.c_str(), "f1", buf, &len), KVLINK_ERR_NOTFOUND);
    len = sizeof buf;
    EXPECT_EQ(KVLINK_HGetBin(pool_, key.c_str(), "f2", buf, &len), 0);
    // A hash is not a string: the server's error comes back as a status.
    len = sizeof buf;
    EXPECT_EQ(KVLINK_GetBin(pool_, key.c_str(), buf, &len), KVLINK_ERR_REPLY);
    KVLINK_DeleteKey(pool_, key.c_str());
}

TEST_F(KvlinkTest, ListsPopInOrderAndKeepAnOversizedHead) {
    const std::string key = Key("list");
    // Process ids are reused, so a list left by an earlier run could shift the counts below.
    KVLINK_DeleteKey(pool_, key.c_str());
    const std::string big(100, 'B');
    EXPECT_EQ(KVLINK_listPushbackBin(pool_, key.c_str(), kBinary.data(), 6), 1);
    EXPECT_EQ(KVLINK_listPushbackBin(pool_, key.c_str(), big.data(), 100), 2);
    // An empty value is a real element: the list now holds 6, 100 and 0 bytes.
    EXPECT_EQ(KVLINK_listPushbackBin(pool_, key.c_str(), "", 0), 3);
    EXPECT_EQ(KVLINK_llen(pool_, key.c_str()), 3);

    unsigned char packed[256];
    int used = sizeof packed;
    // Indexes 0 to -1 mean the whole list in Redis; nothing is removed by reading it.
    ASSERT_EQ(KVLINK_lrangeBin(pool_, key.c_str(), 0, -1, packed, &used), 0);
    EXPECT_EQ(used, 4 + 6 + 4 + 100 + 4);
    // The low byte of the first length prefix, as the lengths are little-endian.
    EXPECT_EQ(packed[0], 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packed) + 4, 6), kBinary);
    // Ten bytes would hold exactly the first record, 4 + 6, yet the call must refuse the list as a
    // whole and report all 118.
    used = 10;
    EXPECT_EQ(KVLINK_lrangeBin(pool_, key.c_str(), 0, -1, packed, &used), KVLINK_ERR_TOOSMALL);
    EXPECT_EQ(used, 118);

    char buf[32];
    int n = sizeof buf;
    EXPECT_EQ(KVLINK_lpop(pool_, key.c_str(), buf, &n), 6);
    EXPECT_EQ(std::string(buf, 6), kBinary);

    // The 100-byte head does not fit 32 bytes: nothing is copied and nothing is lost.
    std::memset(buf, 'z', sizeof buf);
    // The pop before set n to 6, so the capacity has to be restored to 32.
    n = sizeof buf;
    EXPECT_EQ(KVLINK_lpop(pool_, key.c_str(), buf, &n), -1);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(buf[0], 'z');
    // The 100-byte head and the empty value are still there.
    EXPECT_EQ(KVLINK_llen(pool_, key.c_str()), 2);

    char large[128];
    n = sizeof large;
    EXPECT_EQ(KVLINK_lpop(pool_, key.c_str(), large, &n), 100);
    EXPECT_EQ(std::string(large, 100), big);
    n = sizeof large;
    EXPECT_EQ(KVLINK_lpop(pool_, key.c_str(), large, &n), 0);  // the empty value
    n = sizeof large;
    EXPECT_EQ(KVLINK_lpop(pool_, key.c_str(), large, &n), 0);  // no list left
    // Redis removes a list when its last element is popped, and a missing key has length 0.
    EXPECT_EQ(KVLINK_llen(pool_, key.c_str()), 0);

    for (int i = 0; i < 5; ++i) KVLINK_listPushbackBin(pool_, key.c_str(), "v", 1);
    // Of five elements, indexes 0 and 1 stay.
    EXPECT_EQ(KVLINK_ltrim(pool_, key.c_str(), 0, 1), 0);
    EXPECT_EQ(KVLINK_llen(pool_, key.c_str()), 2);
    KVLINK_DeleteKey(pool_, key.c_str());
}

// Collects what a subscription delivers. The reader thread appends while the test thread counts
// and waits, so messages is touched only under lock. An inbox must stay alive until its
// subscription has ended.
struct Inbox {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> messages;
    // Static because the callback is a plain C function pointer; the inbox travels in the context
    // argument.
    static void Deliver(void* self, const char* channel, const void* data, int length) {
        auto* inbox = static_cast<Inbox*>(self);
        std::lock_guard<std::mutex> hold(inbox->lock);
        // Both texts are copied, as the pointers are used only during the callback. The explicit
        // length keeps NUL bytes in the data.
        inbox->messages.emplace_back(channel, std::string(static_cast<const char*>(data), length));
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return messages.size();
    }
    // Looks every 10 ms, up to 300 times, so it gives up after about 3 seconds. Do not call it
    // with lock held: Count takes the same mutex, which is not recursive.
    bool WaitFor(size_t n) {
        for (int i = 0; i < 300 && Count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Count() >= n;
    }
};

TEST_F(KvlinkTest, PublishReachesChannelAndPatternSubscribers) {
    const std::string channel = Key("chan");
    const std::string pattern = Key("pat") + ":*";
    // Matches the pattern but is not the channel subscribed by name, so each of the two messages
    // has just one way into the inbox.
    const std::string patChannel = Key("pat") + ":one";
    Inbox inbox;
    void* sub = nullptr;
    ASSERT_EQ(KVLINK_SubscribeBeginEx(&sub, "127.0.0.1", server_.port, server_.password.c_str(),
                                      1000), 0);
    ASSERT_EQ(KVLINK_Subscribe(sub, channel.c_str(), &Inbox::Deliver, &inbox, 0), 0);
    ASSERT_EQ(KVLINK_Subscribe(sub, pattern.c_str(), &Inbox::Deliver, &inbox, 1), 0);
    // Subscribing is asynchronous: publish until the server counts our subscriber.
    for (int i = 0; i < 200; ++i) {
        void* conn = nullptr;
        ASSERT_EQ(KVLINK_GetAConnection(pool_, &conn, 1000, 0), 0);
        void* reply = nullptr;
        std::string cmd = "PUBSUB NUMPAT";
        KVLINK_RawDoCommand(conn, cmd.c_str(), &reply);
        // PUBSUB NUMPAT answers with an integer. A failed command leaves reply null and counts as
        // zero, so the loop tries again.
        long long patterns = reply ? static_cast<redisReply*>(reply)->integer : 0;
        KVLINK_RawFreeReply(conn, reply);
        // Given back in each round; the pool lends no more than eight at a time, so keeping them
        // would soon make GetAConnection fail.
        KVLINK_ReleseAConnection(pool_, conn, 0, 0);
        if (patterns > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(KVLINK_PublishBin(pool_, channel.c_str(), kBinary.data(), 6), 0);
    ASSERT_EQ(KVLINK_PublishBin(pool_, patChannel.c_str(), "p", 1), 0);
    ASSERT_TRUE(inbox.WaitFor(2));
    {
        std::lock_guard<std::mutex> hold(inbox.lock);
        EXPECT_EQ(inbox.messages[0], std::make_pair(channel, kBinary));
        // A pattern message carries the channel it was published to, not the pattern.
        EXPECT_EQ(inbox.messages[1], std::make_pair(patChannel, std::string("p")));
    }
    EXPECT_EQ(KVLINK_SubscribeEnd(sub), 0);
    // The old handle is only compared with the registered ones, so using it after the free is
    // refused without touching the memory.
    EXPECT_EQ(KVLINK_SubscribeEnd(sub), KVLINK_ERR_ARGS);
    KVLINK_PublishBin(pool_, channel.c_str(), "late", 4);
    // Leaves time for a wrong delivery to show up before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(inbox.Count(), 2u);
}

// Publishes until the inbox has n messages (subscribing runs on the reader thread).
bool PublishUntil(void* pool, const std::string& channel, Inbox& inbox, size_t n) {
    // Redis does not keep messages for later subscribers, so one sent too early is lost and has to
    // be repeated. The inbox may end up with more than n.
    for (int i = 0; i < 300 && inbox.Count() < n; ++i) {
        KVLINK_PublishBin(pool, channel.c_str(), "m", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return inbox.Count() >= n;
}

TEST_F(KvlinkTest, SubscriptionComesBackAfterItsConnectionIsKilled) {
    const std::string channel = Key("again");
    Inbox inbox;
    void* sub = nullptr;
    // Waits for a first message before the kill, so the test starts from a subscription that is
    // known to work.
    ASSERT_EQ(KVLINK_SubscribeBegin(&sub, "127.0.0.1", server_.port, server_.password.c_str()), 0);
    ASSERT_EQ(KVLINK_Subscribe(sub, channel.c_str(), &Inbox::Deliver, &inbox, 0), 0);
    ASSERT_TRUE(PublishUntil(pool_, channel, inbox, 1));

    void* conn = nullptr;
    ASSERT_EQ(KVLINK_GetAConnection(pool_, &conn, 1000, 0), 0);
    void* reply = nullptr;
    // Closes the connections in subscriber mode and answers with their number. The connection that
    // sends the command is an ordinary one and stays open.
    ASSERT_EQ(KVLINK_RawDoCommand(conn, "CLIENT KILL TYPE pubsub", &reply), 0);
    EXPECT_GE(static_cast<redisReply*>(reply)->integer, 1);
    KVLINK_RawFreeReply(conn, reply);
    KVLINK_ReleseAConnection(pool_, conn, 0, 0);

    const size_t before = inbox.Count();
    // One message more than before the kill is needed, and Subscribe is not called again: the
    // subscription must reconnect and restore its channel by itself, within the roughly 3 seconds
    // PublishUntil allows.
    EXPECT_TRUE(PublishUntil(pool_, channel, inbox, before + 1));
    EXPECT_EQ(KVLINK_SubscribeEnd(sub), 0);
}

TEST_F(KvlinkTest, RawConnectionsTakeCommandTextLiterally) {
    void* conn = nullptr;
    ASSERT_EQ(KVLINK_GetAConnection(pool_, &conn, 1000, 0), 0);
    const std::string key = Key("raw");
    void* reply = nullptr;
    // A "%s" in the text is an argument, never a format.
    ASSERT_EQ(KVLINK_RawDoCommand(conn, ("SET " + key + " 100%s").c_str(), &reply), 0);
    KVLINK_RawFreeReply(conn, reply);
    // Two commands are queued before either reply is read; the replies must then come in the same
    // order, the text first and the delete count second.
    ASSERT_EQ(KVLINK_RawAppendCommand(conn, ("GET " + key).c_str()), 0);
    ASSERT_EQ(KVLINK_RawAppendCommand(conn, ("DEL " + key).c_str()), 0);
    ASSERT_EQ(KVLINK_RawGetReply(conn, &reply), 0);
    EXPECT_EQ(std::string(static_cast<redisReply*>(reply)->str), "100%s");
    KVLINK_RawFreeReply(conn, reply);
    ASSERT_EQ(KVLINK_RawGetReply(conn, &reply), 0);
    // DEL removed one key, so the SET above really stored it.
    EXPECT_EQ(static_cast<redisReply*>(reply)->integer, 1);
    KVLINK_RawFreeReply(conn, reply);
    EXPECT_EQ(KVLINK_ReleseAConnection(pool_, conn, 0, 0), 0);
}

TEST_F(KvlinkTest, ExhaustedPoolWaitsThenGivesUp) {
    std::vector<void*> held;
    // Eight connections can be lent out at once, each without waiting.
    for (int i = 0; i < 8; ++i) {
        void* conn = nullptr;
        ASSERT_EQ(KVLINK_GetAConnection(pool_, &conn, 0, 0), 0) << i;
        held.push_back(conn);
    }
    void* extra = nullptr;
    // The ninth request waits its 50 ms and fails, as nothing is given back meanwhile.
    EXPECT_EQ(KVLINK_GetAConnection(pool_, &extra, 50, 0), KVLINK_ERR_CONNECT);
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        KVLINK_ReleseAConnection(pool_, held.back(), 0, 0);
    });
    // The other thread returns a connection after about 50 ms, far inside the 2 seconds allowed,
    // so this waiting call must be woken and succeed.
    EXPECT_EQ(KVLINK_GetAConnection(pool_, &extra, 2000, 0), 0);
    giver.join();
    // The last connection was already given back by the thread; its slot takes the new one so that
    // each borrowed connection is released exactly once.
    held.back() = extra;
    // All are returned as broken and closed, so the SetStr below works only if the pool makes room
    // for a fresh connection.
    for (void* conn : held) KVLINK_ReleseAConnection(pool_, conn, 1, 0);
    EXPECT_EQ(KVLINK_SetStr(pool_, Key("after").c_str(), "ok"), 0);
    KVLINK_DeleteKey(pool_, Key("after").c_str());
}

TEST_F(KvlinkTest, StoppedHandlesAreRefused) {
    void* pool = nullptr;
    ASSERT_EQ(KVLINK_Start("127.0.0.1", server_.port, server_.password.c_str(), &pool), 0);
    EXPECT_EQ(KVLINK_Stop(pool), 0);
    EXPECT_EQ(KVLINK_Stop(pool), KVLINK_ERR_ARGS);
    // Refused at the registry lookup, so the key "k" never reaches the server.
    EXPECT_EQ(KVLINK_SetStr(pool, "k", "v"), KVLINK_ERR_ARGS);
    char buf[4];
    int n = 4;
    // The list calls report a refused handle as -1, because their positive results are sizes.
    EXPECT_EQ(KVLINK_lpop(pool, "k", buf, &n), -1);
    EXPECT_EQ(KVLINK_listPushbackBin(pool, "k", "v", 1), -1);
}

TEST_F(KvlinkTest, LastFreeClosesWhatIsLeftOpen) {
    // The count goes from 1 to 2 and back to 1, so nothing is closed yet.
    KVLINK_Init();  // a second loader
    KVLINK_Free();  // ... gone again: the first one's pool still works
    EXPECT_EQ(KVLINK_SetStr(pool_, Key("free").c_str(), "v"), 0);
    KVLINK_DeleteKey(pool_, Key("free").c_str());
    void* sub = nullptr;
    ASSERT_EQ(KVLINK_SubscribeBegin(&sub, "127.0.0.1", server_.port, server_.password.c_str()), 0);
    // The count reaches zero, which empties both registries; the two handles below are then
    // unknown.
    KVLINK_Free();  // the last one: pool and subscription are closed
    EXPECT_EQ(KVLINK_SetStr(pool_, "k", "v"), KVLINK_ERR_ARGS);
    EXPECT_EQ(KVLINK_SubscribeEnd(sub), KVLINK_ERR_ARGS);
    // The pool is gone already, so TearDown must not stop it.
    pool_ = nullptr;
    KVLINK_Init();  // balances TearDown's Free
}

}  // namespace
