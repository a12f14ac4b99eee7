/*
 * Forwards raw commands on one borrowed connection to function pointers of the loaded library.
 * Each call first tests its pointer, so a missing entry yields null, false or no action. Commands
 * use the process-wide binding, while the destructor goes through the pool's own.
 */
#include "foundation/xRawRedisClient.h"

#include "foundation/xRedisClientPool.h"
#include "foundation/xRedisDll.h"

xRawRedisClient::xRawRedisClient(xRedisClientPool* pool)
    : m_pool(pool), m_dll(xRedisDll::GetInstance()) {}

xRawRedisClient::~xRawRedisClient() {
    // The pool must outlive the client, as it is asked for its binding and handle here. Once it
    // has been stopped the handle is null and the connection is not given back.
    if (!m_connection || !m_pool) return;
    xRedisDll* owner = m_pool->GetDll();
    if (owner && owner->KVLINK_ReleseAConnection && m_pool->GetHandle())
        owner->KVLINK_ReleseAConnection(m_pool->GetHandle(), m_connection, 0, 0);
}

void* xRawRedisClient::DoCommand(const char* command) {
    if (!m_dll->KVLINK_RawDoCommand) return nullptr;
    // Stays null when the library sets no reply.
    void* reply = nullptr;
    m_dll->KVLINK_RawDoCommand(m_connection, command, &reply);
    return reply;
}

void* xRawRedisClient::DoCommandArgv(int count, const char** texts, const size_t* lengths) {
    if (!m_dll->KVLINK_RawDoCommandArgv) return nullptr;
    void* reply = nullptr;
    m_dll->KVLINK_RawDoCommandArgv(m_connection, count, texts, lengths, &reply);
    return reply;
}

bool xRawRedisClient::AppendCommand(const char* command) {
    if (!m_dll->KVLINK_RawAppendCommand) return false;
    // The library reports success as 0.
    return m_dll->KVLINK_RawAppendCommand(m_connection, command) == 0;
}

bool xRawRedisClient::AppendCommandArgv(int count, const char** texts, const size_t* lengths) {
    if (!m_dll->KVLINK_RawAppendCommandArgv) return false;
    return m_dll->KVLINK_RawAppendCommandArgv(m_connection, count, texts, lengths) == 0;
}

void* xRawRedisClient::GetReply() {
    if (!m_dll->KVLINK_RawGetReply) return nullptr;
    void* reply = nullptr;
    m_dll->KVLINK_RawGetReply(m_connection, &reply);
    return reply;
}

void xRawRedisClient::FreeReply(void* reply) {
    if (m_dll->KVLINK_RawFreeReply) m_dll->KVLINK_RawFreeReply(m_connection, reply);
}
