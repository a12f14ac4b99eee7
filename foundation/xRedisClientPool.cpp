/*
 * Holds one library pool handle and forwards each operation to a function pointer of its own
 * xRedisDll. Start or StartEx sets the handle and Stop takes it away; the operations in between
 * copy the handle, check it and the entry, then make the call or fall back. GetAConnection and
 * ReleaseAConnection lend out single connections through xRawRedisClient objects, which point back
 * to this pool and must not outlive it.
 */
#include "foundation/xRedisClientPool.h"

#include "foundation/xRawRedisClient.h"
#include "foundation/xRedisDll.h"

#include <new>

xRedisClientPool::xRedisClientPool() : m_dll(new xRedisDll) {}

xRedisClientPool::~xRedisClientPool() {
    // Stop calls through m_dll, so it has to run before the delete.
    Stop();
    delete m_dll;
}

void xRedisClientPool::Start(std::string host, int port, std::string password) {
    if (!m_dll->KVLINK_Start) m_dll->Load();  // a library installed since construction
    // Tested after the retry: returns when loading did not help or a pool is already open, so an
    // open handle is not overwritten.
    if (!m_dll->KVLINK_Start || m_handle) return;
    // Filled in a local first, so other threads see either null or the finished handle. If the
    // library sets none it stays null, and a later Start can try again.
    void* handle = nullptr;
    m_dll->KVLINK_Start(host.c_str(), port, password.c_str(), &handle);
    m_handle = handle;
}

void xRedisClientPool::StartEx(std::string host, int port, std::string password, int database) {
    if (!m_dll->KVLINK_StartEx) m_dll->Load();
    if (!m_dll->KVLINK_StartEx || m_handle) return;
    void* handle = nullptr;
    m_dll->KVLINK_StartEx(host.c_str(), port, password.c_str(), database, &handle);
    m_handle = handle;
}

void xRedisClientPool::Stop() {
    // The exchange gives the handle to one caller only, so two Stop calls cannot both pass it to
    // KVLINK_Stop, and later operations find null.
    void* handle = m_handle.exchange(nullptr);
    if (handle && m_dll->KVLINK_Stop) m_dll->KVLINK_Stop(handle);
}

bool xRedisClientPool::SetTimeOut(std::string key, int seconds) {
    // One read of the atomic serves both the test and the call; a second read could give null
    // after a Stop in between.
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_SetTimeOut) return false;
    return m_dll->KVLINK_SetTimeOut(h, key.c_str(), seconds) == 0;
}

void xRedisClientPool::SetStr(std::string key, std::string value) {
    void* h = m_handle;
    if (h && m_dll->KVLINK_SetStr) m_dll->KVLINK_SetStr(h, key.c_str(), value.c_str());
}

std::string xRedisClientPool::GetStr(std::string key, std::string fallback) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_GetStr) return fallback;
    const char* text = m_dll->KVLINK_GetStr(h, key.c_str(), fallback.c_str());
    // Copied into a string at once; a null answer also gives the fallback.
    return text ? std::string(text) : fallback;
}

void xRedisClientPool::SetBin(std::string key, const void* data, int length) {
    void* h = m_handle;
    if (h && m_dll->KVLINK_SetBin) m_dll->KVLINK_SetBin(h, key.c_str(), data, length);
}

int xRedisClientPool::GetBin(std::string key, void* buffer, int* length) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_GetBin) return 0;
    // length must point to a valid int, as it is read back after success. A result of 0 can mean
    // failure or an empty value.
    return m_dll->KVLINK_GetBin(h, key.c_str(), buffer, length) == 0 ? *length : 0;
}

int xRedisClientPool::HSetBin(std::string key, std::string field, const void* data, int length) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_HSetBin) return 1;
    // Passes on the library's own result, unlike SetBin, which drops it.
    return m_dll->KVLINK_HSetBin(h, key.c_str(), field.c_str(), data, length);
}

int xRedisClientPool::HGetBin(std::string key, std::string field, void* buffer, int* length) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_HGetBin) return 0;
    return m_dll->KVLINK_HGetBin(h, key.c_str(), field.c_str(), buffer, length) == 0 ? *length : 0;
}

void xRedisClientPool::HDeleteKey(std::string key, std::string field) {
    void* h = m_handle;
    if (h && m_dll->KVLINK_HDeleteKey) m_dll->KVLINK_HDeleteKey(h, key.c_str(), field.c_str());
}

void xRedisClientPool::DeleteKey(std::string key) {
    void* h = m_handle;
    if (h && m_dll->KVLINK_DeleteKey) m_dll->KVLINK_DeleteKey(h, key.c_str());
}

int xRedisClientPool::ListLen(std::string key) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_llen) return 0;
    return m_dll->KVLINK_llen(h, key.c_str());
}

int xRedisClientPool::ListPushBackBin(std::string key, const void* data, int length) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_listPushbackBin) return 0;
    return m_dll->KVLINK_listPushbackBin(h, key.c_str(), data, length);
}

int xRedisClientPool::ListPop(std::string key, void* buffer, int capacity) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_lpop) return 0;
    // The library takes the size by pointer, so it gets a local copy; the return value is the
    // call's result, not n.
    int n = capacity;
    return m_dll->KVLINK_lpop(h, key.c_str(), buffer, &n);
}

int xRedisClientPool::ListRangeBin(std::string key, int start, int stop, void* buffer,
                                   int* length) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_lrangeBin) return 1;
    return m_dll->KVLINK_lrangeBin(h, key.c_str(), start, stop, buffer, length);
}

int xRedisClientPool::ListTrim(std::string key, int start, int stop) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_ltrim) return 1;
    return m_dll->KVLINK_ltrim(h, key.c_str(), start, stop);
}

int xRedisClientPool::PublishBin(std::string channel, const void* data, int length) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_PublishBin) return 1;
    return m_dll->KVLINK_PublishBin(h, channel.c_str(), data, length);
}

xRawRedisClient* xRedisClientPool::GetAConnection(int waitMs, int reserved) {
    void* h = m_handle;
    if (!h || !m_dll->KVLINK_GetAConnection) return nullptr;
    void* connection = nullptr;
    m_dll->KVLINK_GetAConnection(h, &connection, waitMs, reserved);
    // Made even when the library set no connection, so callers should check GetConnection on the
    // result.
    auto* client = new (std::nothrow) xRawRedisClient(this);
    if (!client) {
        // Without a client nobody would hold the connection, so it goes straight back.
        if (connection && m_dll->KVLINK_ReleseAConnection)
            m_dll->KVLINK_ReleseAConnection(h, connection, 0, 0);
        return nullptr;
    }
    client->Attach(connection);
    return client;
}

int xRedisClientPool::ReleaseAConnection(xRawRedisClient* client, int broken, int reserved) {
    void* h = m_handle;
    // Tested before Detach, so on this failure the client keeps its connection.
    if (!h || !client || !m_dll->KVLINK_ReleseAConnection) return 1;
    // Detached first, so the client's destructor does not give the connection back again.
    void* connection = client->Detach();
    if (!connection) return 1;
    // The client object itself still belongs to the caller, who deletes it.
    return m_dll->KVLINK_ReleseAConnection(h, connection, broken, reserved);
}
