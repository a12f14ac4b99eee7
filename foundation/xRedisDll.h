// The run-time binding of kvlink, the Redis client library: libkvlink.so is loaded from the
// program folder and its 33 entry points are looked up by name. A missing library or entry
// leaves that pointer null; every caller then answers its fixed failure value.
#pragma once

#include "foundation/xSingleInstance.h"
#include "platform/kvlink/kvlink.h"

#define X_REDIS_ENTRIES(X)                                                                       \
    X(KVLINK_Init) X(KVLINK_Free) X(KVLINK_Start) X(KVLINK_StartEx) X(KVLINK_Stop)               \
    X(KVLINK_SetTimeOut) X(KVLINK_SetStr) X(KVLINK_GetStr) X(KVLINK_SetBin) X(KVLINK_GetBin)     \
    X(KVLINK_HSetBin) X(KVLINK_HGetBin) X(KVLINK_HDeleteKey) X(KVLINK_DeleteKey) X(KVLINK_llen)  \
    X(KVLINK_listPushbackBin) X(KVLINK_lpop) X(KVLINK_PublishBin) X(KVLINK_lrangeBin)            \
    X(KVLINK_ltrim) X(KVLINK_SubscribeBegin) X(KVLINK_SubscribeBeginEx) X(KVLINK_Subscribe)      \
    X(KVLINK_SubscribeEx) X(KVLINK_SubscribeEnd) X(KVLINK_GetAConnection)                        \
    X(KVLINK_ReleseAConnection) X(KVLINK_RawDoCommand) X(KVLINK_RawDoCommandArgv)                \
    X(KVLINK_RawGetReply) X(KVLINK_RawFreeReply) X(KVLINK_RawAppendCommand)                      \
    X(KVLINK_RawAppendCommandArgv)

namespace redis_entry {
#define X_REDIS_TYPE(name) using name##_t = decltype(&::name);
X_REDIS_ENTRIES(X_REDIS_TYPE)
#undef X_REDIS_TYPE
}  // namespace redis_entry

class xRedisDll : public xSingleInstance<xRedisDll> {
public:
    // The library's file name in the program folder.
    static constexpr const char* kLibraryName = "libkvlink.so";

    xRedisDll();           // Load()
    virtual ~xRedisDll();  // KVLINK_Free, then the library is released
    xRedisDll(const xRedisDll&) = delete;
    xRedisDll& operator=(const xRedisDll&) = delete;

    // Loads the library once, resolves the entries and calls KVLINK_Init; a failure is silent.
    void Load();
    bool IsLoaded() const { return m_module != nullptr; }
    // The process-wide binding, loaded on the first call (the service makes that call while
    // it is still single-threaded).
    static xRedisDll* GetInstance();

#define X_REDIS_MEMBER(name) redis_entry::name##_t name = nullptr;
    X_REDIS_ENTRIES(X_REDIS_MEMBER)
#undef X_REDIS_MEMBER

private:
    void Clear();

    void* m_module = nullptr;
};
