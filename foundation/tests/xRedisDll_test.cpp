// The binding without a usable library: every wrapper gives its fixed failure value.
#include "foundation/xRawRedisClient.h"
#include "foundation/xRedisClientPool.h"
#include "foundation/xRedisDll.h"
#include "foundation/xRedisSubscriber.h"
#include "foundation/tests/support/TestProgramCopy.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The library from the build tree. The last test adds it to a program copy under the plain name
// libkvlink.so, the same name the partial-library test opens from its own folder.
const std::string kStub = std::string(NOLT_BINARY_DIR) + "/platform/kvlink/stub/libkvlink.so";

// The answers of every wrapper on a pool that holds no handle.
void ExpectUnavailable(xRedisClientPool& pool) {
    char buf[8] = {};
    int len = sizeof buf;
    EXPECT_FALSE(pool.SetTimeOut("k", 1));
    EXPECT_EQ(pool.GetStr("k", "fallback"), "fallback");
    EXPECT_EQ(pool.GetBin("k", buf, &len), 0);
    EXPECT_EQ(pool.HSetBin("k", "f", "v", 1), 1);
    EXPECT_EQ(pool.HGetBin("k", "f", buf, &len), 0);
    EXPECT_EQ(pool.ListLen("k"), 0);
    EXPECT_EQ(pool.ListPushBackBin("k", "v", 1), 0);
    EXPECT_EQ(pool.ListPop("k", buf, sizeof buf), 0);
    EXPECT_EQ(pool.ListRangeBin("k", 0, -1, buf, &len), 1);
    EXPECT_EQ(pool.ListTrim("k", 0, 1), 1);
    EXPECT_EQ(pool.PublishBin("c", "v", 1), 1);
    pool.SetStr("k", "v");
    pool.SetBin("k", "v", 1);
    pool.HDeleteKey("k", "f");
    pool.DeleteKey("k");
    EXPECT_EQ(pool.GetAConnection(0, 0), nullptr);
    xRawRedisClient raw(&pool);
    EXPECT_EQ(pool.ReleaseAConnection(&raw, 0, 0), 1);
}

// GoogleTest leaves DISABLED_ tests out of a plain run. This one needs a program folder without
// the library, so the next test hands its full name to a program copy.
TEST(xRedisDllTest, DISABLED_NoLibraryInProgramFolder) {
    xRedisDll dll;
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_EQ(dll.KVLINK_Init, nullptr);
    EXPECT_EQ(dll.KVLINK_lpop, nullptr);
    EXPECT_FALSE(xRedisDll::GetInstance()->IsLoaded());

    xRedisClientPool pool;
    pool.StartEx("127.0.0.1", 6379, "secret", 2);
    EXPECT_FALSE(pool.IsStarted());
    ExpectUnavailable(pool);
    pool.Stop();

    // The pool is stopped here, so the raw client has no connection to draw on and must answer
    // with its own failure values.
    xRawRedisClient raw(&pool);
    EXPECT_FALSE(raw.AppendCommand("PING"));
    EXPECT_EQ(raw.DoCommand("PING"), nullptr);
    EXPECT_EQ(raw.GetReply(), nullptr);

    xRedisSubscriber sub(L"test");
    EXPECT_EQ(sub.SubscribeBegin("127.0.0.1", 6379, ""), 1);
    EXPECT_EQ(sub.Subscribe("c", nullptr, nullptr, 0), 1);
    EXPECT_EQ(sub.SubscribeEnd(), 1);
    TestProgramCopy::MarkDone();
}

TEST(xRedisDllTest, WithoutLibraryEveryCallFallsBack) {
    TestProgramCopy copy;
    EXPECT_TRUE(copy.Passes("xRedisDllTest.DISABLED_NoLibraryInProgramFolder"));
}

TEST(xRedisDllTest, DISABLED_PartialLibrary) {
    // Held open here, so the stub's call counts outlive every binding object of the test.
    void* stub = dlopen((TestProgramCopy::OwnFolder() + "libkvlink.so").c_str(), RTLD_NOW);
    ASSERT_NE(stub, nullptr);
    // The counter is looked up in the stub itself. It takes an entry name and gives the number of
    // calls so far, which lets the test observe calls the binding makes internally.
    auto calls = reinterpret_cast<int (*)(const char*)>(dlsym(stub, "kvlink_stub_calls"));
    ASSERT_NE(calls, nullptr);
    {
        // The inner scope ends the binding's life before the count is read: its destructor must
        // have called KVLINK_Free once by then.
        xRedisDll dll;
        EXPECT_TRUE(dll.IsLoaded());
        EXPECT_EQ(dll.KVLINK_Init, nullptr);  // lacking only in the library: simply not called
        EXPECT_NE(dll.KVLINK_StartEx, nullptr);
        EXPECT_NE(dll.KVLINK_Free, nullptr);
        EXPECT_EQ(dll.KVLINK_SetStr, nullptr);
    }
    EXPECT_EQ(calls("KVLINK_Free"), 1);

    {
        xRedisClientPool pool;
        pool.Stop();
        EXPECT_EQ(calls("KVLINK_Stop"), 0);  // no handle: nothing called
        pool.StartEx("127.0.0.1", 1, "", 2);
        // Starting a pool that is already started must not open a second handle, so the StartEx
        // count stays at 1.
        pool.StartEx("127.0.0.1", 1, "", 2);
        EXPECT_EQ(calls("KVLINK_StartEx"), 1);
        EXPECT_TRUE(pool.IsStarted());

        char buf[8];
        int len = sizeof buf;
        EXPECT_EQ(pool.GetBin("k", buf, &len), 0);  // status 3, although the length became 99
        EXPECT_EQ(len, 99);
        EXPECT_EQ(pool.ListPop("k", buf, sizeof buf), 0);  // entry missing
        EXPECT_EQ(pool.HSetBin("k", "f", "v", 1), 1);
        EXPECT_EQ(pool.GetStr("k", "fb"), "fb");
    }
    EXPECT_EQ(calls("KVLINK_Stop"), 1);  // the destructor stops what is open
    // One call came from the binding in the first block, the second from the pool's lifetime in
    // this one.
    EXPECT_EQ(calls("KVLINK_Free"), 2);
    dlclose(stub);
    TestProgramCopy::MarkDone();
}

TEST(xRedisDllTest, LibraryLackingEntriesResolvesTheOthers) {
    TestProgramCopy copy;
    copy.AddFile(kStub, "libkvlink.so");
    EXPECT_TRUE(copy.Passes("xRedisDllTest.DISABLED_PartialLibrary"));
}

}  // namespace
