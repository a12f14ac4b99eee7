// A locked pool of hiredis connections to one Redis server and database.
#pragma once

#include <hiredis/hiredis.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kvlink {

// Owns a hiredis reply; frees it when it goes.
struct ReplyDeleter {
    void operator()(redisReply* r) const { if (r) freeReplyObject(r); }
};

class KvPool {
public:
    KvPool(std::string host, int port, std::string password, int database);
    ~KvPool();
    KvPool(const KvPool&) = delete;
    KvPool& operator=(const KvPool&) = delete;

    // Connects one connection and keeps it idle: false when the server cannot be reached or
    // refuses AUTH or SELECT.
    bool Check();

    // A connection for the caller alone: an idle one, a new one while fewer than kMaxConnections
    // exist, else waits up to waitMs for one to come back. Null when none could be had.
    redisContext* Borrow(int waitMs);
    // Takes a connection back; a broken one (or one that saw an error) is closed.
    void GiveBack(redisContext* c, bool broken);

    // Runs one command on a pooled connection; null when no connection or an I/O error (the
    // connection is then closed; the command is not repeated, since it may have run).
    redisReply* Command(int argc, const char** argv, const size_t* lengths);

    static constexpr int kMaxConnections = 8;
    static constexpr int kCommandWaitMs = 5000;

private:
    redisContext* Connect() const;

    const std::string m_host;
    const int m_port;
    const std::string m_password;
    const int m_database;

    std::mutex m_lock;
    std::condition_variable m_returned;
    std::vector<redisContext*> m_idle;
    std::vector<redisContext*> m_borrowed;
};

// Connects with a time-out and authenticates; null on any failure.
redisContext* ConnectAndAuth(const std::string& host, int port, const std::string& password,
                             int database, int connectTimeoutMs);

}  // namespace kvlink
