// The service's Redis pool thread: learns port and password from the local Redis server's own
// "redis.conf" (installation folder's redis/), the database number from "database.ini"
// (section Redis, key DB), opens one kvlink pool on 127.0.0.1 and keeps it until told to stop.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"

class xRedisClientPool;

class CRedisConnPool : public xThread, public xSingleInstance<CRedisConnPool> {
public:
    static constexpr int kDefaultPort = 6619;

    CRedisConnPool() = default;
    ~CRedisConnPool() override;

    // Port and password of "<installation>/redis/redis.conf"; the default port and an empty
    // password when the file or its lines are missing.
    static int ReadRedisConf(int defaultPort, std::string& password);
    // The same for a given file: lines (in pieces of at most 499 characters, trimmed) that read
    // "port %d" or "requirepass <token>"; reading stops once both have been seen.
    static int ReadRedisConf(const std::string& path, int defaultPort, std::string& password);

    // The pool while the thread runs, else null.
    xRedisClientPool* GetPool() const { return m_pool; }

    // "wifidown_%d" of the next key number, 1 .. maximum, then 0 again, followed by
    // ":<instance>:<pid>.<sequence>": one list per writer, never shared with another.
    std::string GetNextListKey(int maximum);
    void SetKeyInstance(int instance) { m_keyInstance = instance; }

protected:
    void Execute() override;

private:
    std::atomic<xRedisClientPool*> m_pool{nullptr};
    std::mutex m_keyLock;
    int m_keyCounter = 0;  // under m_keyLock
    unsigned long long m_keySequence = 0;  // under m_keyLock
    std::atomic<int> m_keyInstance{0};
};
