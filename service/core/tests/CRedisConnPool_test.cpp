/*
 * Checks how CRedisConnPool reads a Redis configuration file and how it builds list keys. The
 * first test runs small configurations through one temporary file and ends with that file missing.
 * The key tests each begin with a new pool, because the counter belongs to the pool object and has
 * to start at 1.
 */
#include "service/core/CRedisConnPool.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct ConfCase {
    const char* what;
    std::string text;
    int port;
    std::string password;
};

TEST(CRedisConnPoolTest, ReadRedisConfTakesPortAndPasswordLines) {
    // The case built from this expects port 7100, which holds only if a new piece begins right
    // after 499 characters, so that "port" stands at the start of a piece.
    const std::string longLine(499, 'x');
    const ConfCase cases[] = {
        {"port and indented password", "bind 127.0.0.1\nport 6380\n   requirepass s3cret more\n",
         6380, "s3cret"},
        {"commented port ignored", "#port 1\nport 6381\nrequirepass p\n", 6381, "p"},
        {"only a port: whole file read", "port 7000\n# requirepass nope\nappendonly no\n", 7000, ""},
        {"second port before the password wins", "port 1\nport 2\nrequirepass p\nport 3\n", 2, "p"},
        {"stops once both are seen", "requirepass a\nport 5\nrequirepass b\nport 6\n", 5, "a"},
        {"CRLF and a tab after the word", "  port 6390\r\nrequirepass\tpw\r\n", 6390, "pw"},
        {"a long line reads as pieces", longLine + "port 7100\nrequirepass p\n", 7100, "p"},
        {"nothing usable", "bind 127.0.0.1\n", 6619, ""},
        {"long password kept whole", "port 1\nrequirepass " + std::string(150, 'k') + "\n", 1,
         std::string(150, 'k')},
    };
    const std::string path = std::string(NOLT_BINARY_DIR) + "/tmp/redis_conf_" +
                             std::to_string(getpid()) + ".conf";
    std::filesystem::create_directories(std::string(NOLT_BINARY_DIR) + "/tmp");
    for (const ConfCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // ReadRedisConf opens the file.
        std::ofstream(path, std::ios::binary) << c.text;
        // A leftover value shows that the password is overwritten even when the configuration has
        // none.
        std::string password = "stale";
        EXPECT_EQ(CRedisConnPool::ReadRedisConf(path, 6619, password), c.port);
        EXPECT_EQ(password, c.password);
    }
    std::filesystem::remove(path);
    std::string password = "stale";
    EXPECT_EQ(CRedisConnPool::ReadRedisConf(path, 6619, password), 6619);
    EXPECT_EQ(password, "");
}

}  // namespace

namespace {

// The key number, the text between "wifidown_" and the first ":".
std::string KeyNumber(const std::string& key) {
    // The prefix stays in the result: "wifidown_1:3:..." gives "wifidown_1". Without a colon, npos
    // makes substr return the whole key.
    const size_t colon = key.find(':');
    return key.substr(0, colon);
}

TEST(CRedisConnPoolTest, ListKeysRunOneToMaximumThenWrapToZero) {
    CRedisConnPool pool;
    EXPECT_EQ(KeyNumber(pool.GetNextListKey(1000)), "wifidown_1");
    for (int i = 2; i <= 999; ++i) pool.GetNextListKey(1000);
    EXPECT_EQ(KeyNumber(pool.GetNextListKey(1000)), "wifidown_1000");
    EXPECT_EQ(KeyNumber(pool.GetNextListKey(1000)), "wifidown_0");  // the 1001st writer
    EXPECT_EQ(KeyNumber(pool.GetNextListKey(1000)), "wifidown_1");
}

TEST(CRedisConnPoolTest, WrappedKeysStayDistinctAndCarryTheInstance) {
    CRedisConnPool pool;
    pool.SetKeyInstance(3);
    std::set<std::string> keys;
    // Numbers run 0 to 1000, a cycle of 1001, so 2005 calls go round twice and three further.
    // Uniqueness must come from the rest of the key.
    for (int i = 0; i < 2005; ++i) keys.insert(pool.GetNextListKey(1000));
    EXPECT_EQ(keys.size(), 2005u);  // the numbers repeat, the keys do not
    const std::string key = pool.GetNextListKey(1000);
    EXPECT_EQ(key.find(":3:" + std::to_string(getpid()) + "."), KeyNumber(key).size()) << key;
    CRedisConnPool other;
    other.SetKeyInstance(4);
    // rfind with position 0 is a prefix test. The number is 1 again although the other pool has
    // already handed out 2006 keys.
    EXPECT_EQ(other.GetNextListKey(1000).rfind("wifidown_1:4:", 0), 0u);
}

}  // namespace
