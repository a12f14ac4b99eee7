#include "foundation/xRedisClientPool.h"

#include "foundation/xRawRedisClient.h"
#include "foundation/xRedisDll.h"

#include <new>

xRedisClientPool::xRedisClientPool() : dll_(new xRedisDll) {}

xRedisClientPool::~xRedisClientPool() {
    Stop();
    delete dll_;
}

void xRedisClientPool::Start(std::string host, int port, std::string password) {
    if (!dll_->KVLINK_Start) dll_->Load();  // a library installed since construction
    if (!dll_->KVLINK_Start || handle_) return;
    void* handle = nullptr;
    dll_->KVLINK_Start(host.c_str(), port, password.c_str(), &handle);
    handle_ = handle;
}

void xRedisClientPool::StartEx(std::string host, int port, std::string password, int database) {
    if (!dll_->KVLINK_StartEx) dll_->Load();
    if (!dll_->KVLINK_StartEx || handle_) return;
    void* handle = nullptr;
    dll_->KVLINK_StartEx(host.c_str(), port, password.c_str(), database, &handle);
    handle_ = handle;
}

void xRedisClientPool::Stop() {
    void* handle = handle_.exchange(nullptr);
    if (handle && dll_->KVLINK_Stop) dll_->KVLINK_Stop(handle);
}

bool xRedisClientPool::SetTimeOut(std::string key, int seconds) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_SetTimeOut) return false;
    return dll_->KVLINK_SetTimeOut(h, key.c_str(), seconds) == 0;
}

void xRedisClientPool::SetStr(std::string key, std::string value) {
    void* h = handle_;
    if (h && dll_->KVLINK_SetStr) dll_->KVLINK_SetStr(h, key.c_str(), value.c_str());
}

std::string xRedisClientPool::GetStr(std::string key, std::string fallback) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_GetStr) return fallback;
    const char* text = dll_->KVLINK_GetStr(h, key.c_str(), fallback.c_str());
    return text ? std::string(text) : fallback;
}

void xRedisClientPool::SetBin(std::string key, const void* data, int length) {
    void* h = handle_;
    if (h && dll_->KVLINK_SetBin) dll_->KVLINK_SetBin(h, key.c_str(), data, length);
}

int xRedisClientPool::GetBin(std::string key, void* buffer, int* length) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_GetBin) return 0;
    return dll_->KVLINK_GetBin(h, key.c_str(), buffer, length) == 0 ? *length : 0;
}

int xRedisClientPool::HSetBin(std::string key, std::string field, const void* data, int length) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_HSetBin) return 1;
    return dll_->KVLINK_HSetBin(h, key.c_str(), field.c_str(), data, length);
}

int xRedisClientPool::HGetBin(std::string key, std::string field, void* buffer, int* length) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_HGetBin) return 0;
    return dll_->KVLINK_HGetBin(h, key.c_str(), field.c_str(), buffer, length) == 0 ? *length : 0;
}

void xRedisClientPool::HDeleteKey(std::string key, std::string field) {
    void* h = handle_;
    if (h && dll_->KVLINK_HDeleteKey) dll_->KVLINK_HDeleteKey(h, key.c_str(), field.c_str());
}

void xRedisClientPool::DeleteKey(std::string key) {
    void* h = handle_;
    if (h && dll_->KVLINK_DeleteKey) dll_->KVLINK_DeleteKey(h, key.c_str());
}

int xRedisClientPool::ListLen(std::string key) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_llen) return 0;
    return dll_->KVLINK_llen(h, key.c_str());
}

int xRedisClientPool::ListPushBackBin(std::string key, const void* data, int length) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_listPushbackBin) return 0;
    return dll_->KVLINK_listPushbackBin(h, key.c_str(), data, length);
}

int xRedisClientPool::ListPop(std::string key, void* buffer, int capacity) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_lpop) return 0;
    int n = capacity;
    return dll_->KVLINK_lpop(h, key.c_str(), buffer, &n);
}

int xRedisClientPool::ListRangeBin(std::string key, int start, int stop, void* buffer,
                                   int* length) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_lrangeBin) return 1;
    return dll_->KVLINK_lrangeBin(h, key.c_str(), start, stop, buffer, length);
}

int xRedisClientPool::ListTrim(std::string key, int start, int stop) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_ltrim) return 1;
    return dll_->KVLINK_ltrim(h, key.c_str(), start, stop);
}

int xRedisClientPool::PublishBin(std::string channel, const void* data, int length) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_PublishBin) return 1;
    return dll_->KVLINK_PublishBin(h, channel.c_str(), data, length);
}

xRawRedisClient* xRedisClientPool::GetAConnection(int waitMs, int reserved) {
    void* h = handle_;
    if (!h || !dll_->KVLINK_GetAConnection) return nullptr;
    void* connection = nullptr;
    dll_->KVLINK_GetAConnection(h, &connection, waitMs, reserved);
    auto* client = new (std::nothrow) xRawRedisClient(this);
    if (!client) {
        if (connection && dll_->KVLINK_ReleseAConnection)
            dll_->KVLINK_ReleseAConnection(h, connection, 0, 0);
        return nullptr;
    }
    client->Attach(connection);
    return client;
}

int xRedisClientPool::ReleaseAConnection(xRawRedisClient* client, int broken, int reserved) {
    void* h = handle_;
    if (!h || !client || !dll_->KVLINK_ReleseAConnection) return 1;
    // Detached first, so the client's destructor does not give the connection back again.
    void* connection = client->Detach();
    if (!connection) return 1;
    return dll_->KVLINK_ReleseAConnection(h, connection, broken, reserved);
}
