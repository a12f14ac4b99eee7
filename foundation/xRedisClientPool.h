// A kvlink connection pool with one wrapper per key, hash, list and publish operation. Each
// wrapper answers its fixed failure value, silently, while the library, the entry or the pool is
// missing, so the service runs on without Redis.
#pragma once

#include <atomic>
#include <string>

class xRedisDll;
class xRawRedisClient;

class xRedisClientPool {
public:
    xRedisClientPool();           // loads its own binding
    virtual ~xRedisClientPool();  // stops the pool, then releases the binding
    xRedisClientPool(const xRedisClientPool&) = delete;
    xRedisClientPool& operator=(const xRedisClientPool&) = delete;

    // Open the pool once; a second start while it is open does nothing.
    void Start(std::string host, int port, std::string password);
    void StartEx(std::string host, int port, std::string password, int database);
    void Stop();
    bool IsStarted() const { return m_handle != nullptr; }

    bool SetTimeOut(std::string key, int seconds);                 // false: unavailable
    void SetStr(std::string key, std::string value);
    std::string GetStr(std::string key, std::string fallback);     // fallback: unavailable
    void SetBin(std::string key, const void* data, int length);
    int GetBin(std::string key, void* buffer, int* length);        // bytes, 0: unavailable
    int HSetBin(std::string key, std::string field, const void* data, int length);  // 1
    int HGetBin(std::string key, std::string field, void* buffer, int* length);     // 0
    void HDeleteKey(std::string key, std::string field);
    void DeleteKey(std::string key);
    int ListLen(std::string key);                                  // 0
    int ListPushBackBin(std::string key, const void* data, int length);  // 0
    int ListPop(std::string key, void* buffer, int capacity);     // 0
    int ListRangeBin(std::string key, int start, int stop, void* buffer, int* length);  // 1
    int ListTrim(std::string key, int start, int stop);            // 1
    int PublishBin(std::string channel, const void* data, int length);  // 1

    // A connection of the pool for raw commands, owned by the caller; null when unavailable.
    xRawRedisClient* GetAConnection(int waitMs, int reserved);
    // Gives the client's connection back (the client then holds none); 1 when unavailable.
    int ReleaseAConnection(xRawRedisClient* client, int broken, int reserved);

    void* GetHandle() const { return m_handle; }
    xRedisDll* GetDll() const { return m_dll; }

private:
    xRedisDll* m_dll;
    // Read by wrapper calls on other threads while the pool thread starts or stops it.
    std::atomic<void*> m_handle{nullptr};
};
