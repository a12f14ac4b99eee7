// label: redis
// fixtures: redis
// The pool thread of an installation whose redis/redis.conf is the fixture server's own file.
#include "service/core/CRedisConnPool.h"
#include "foundation/xRedisClientPool.h"
#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/kvlink/tests/support/RedisTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

const std::string kFixture = std::string(NOLT_BINARY_DIR) + "/redis-fixture/";

// The DISABLED_ prefix keeps gtest from running this in a normal pass.
// ReadsRedisConfAndDatabaseIni names it for a program copy that has the needed files around it.
TEST(RedisPoolThreadTest, DISABLED_OpensPoolFromInstallationFiles) {
    const RedisTestServer server = RedisTestServer::Load();
    CRedisConnPool thread;
    EXPECT_EQ(thread.GetPool(), nullptr);
    thread.Start();
    // Polls for up to 300 * 10 ms, about three seconds, because the pool is created and started on
    // the other thread.
    for (int i = 0; i < 300 && !(thread.GetPool() && thread.GetPool()->IsStarted()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(thread.GetPool(), nullptr);
    ASSERT_TRUE(thread.GetPool()->IsStarted());

    // Database 2, from database.ini: a key written through the thread's pool is there.
    const std::string key = "pool_thread_test:" + std::to_string(getpid());
    thread.GetPool()->SetStr(key, "db2");
    xRedisClientPool check;
    // A second client, opened directly on database 2, finds the key only if the thread's pool took
    // DB=2 from database.ini.
    check.StartEx("127.0.0.1", server.port, server.password, 2);
    EXPECT_EQ(check.GetStr(key, ""), "db2");
    check.DeleteKey(key);

    thread.Terminate();
    thread.WaitFor(INFINITE);
    // The pool is gone once the thread has ended, so a pointer taken from GetPool must not be used
    // past this point.
    EXPECT_EQ(thread.GetPool(), nullptr);
    // Reached only if no ASSERT above has returned early.
    TestProgramCopy::MarkDone();
}

TEST(RedisPoolThreadTest, ReadsRedisConfAndDatabaseIni) {
    TestProgramCopy copy("bin/");
    copy.AddFile(std::string(NOLT_BINARY_DIR) + "/platform/kvlink/libkvlink.so", "libkvlink.so");
    std::filesystem::create_directories(copy.Root() + "redis");
    std::filesystem::copy_file(kFixture + "redis.conf", copy.Root() + "redis/redis.conf");
    // Both configuration files must be in place before Passes starts the copy.
    std::ofstream(copy.Root() + "database.ini") << "[Redis]\r\nDB=2\r\n";
    EXPECT_TRUE(copy.Passes("RedisPoolThreadTest.DISABLED_OpensPoolFromInstallationFiles"));
}

}  // namespace
