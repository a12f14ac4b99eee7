// One connection borrowed from an xRedisClientPool for raw commands. Replies are kvlink's
// (hiredis redisReply objects) and go back through FreeReply.
#pragma once

#include <cstddef>

class xRedisDll;
class xRedisClientPool;

class xRawRedisClient {
public:
    explicit xRawRedisClient(xRedisClientPool* pool);  // no connection yet
    virtual ~xRawRedisClient();  // gives a connection still held back to the pool
    xRawRedisClient(const xRawRedisClient&) = delete;
    xRawRedisClient& operator=(const xRawRedisClient&) = delete;

    void* DoCommand(const char* command);  // null: no reply or unavailable
    void* DoCommandArgv(int count, const char** texts, const size_t* lengths);
    bool AppendCommand(const char* command);
    bool AppendCommandArgv(int count, const char** texts, const size_t* lengths);
    void* GetReply();
    void FreeReply(void* reply);

    void* GetConnection() const { return m_connection; }
    void Attach(void* connection) { m_connection = connection; }
    void* Detach() {
        void* c = m_connection;
        m_connection = nullptr;
        return c;
    }

private:
    void* m_connection = nullptr;
    xRedisClientPool* m_pool;  // not owned
    xRedisDll* m_dll;          // the process-wide binding
};
