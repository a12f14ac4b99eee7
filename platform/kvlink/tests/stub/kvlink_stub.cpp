// A partial libkvlink.so for the binding's tests: it lacks KVLINK_Init and most entries, and
// counts the calls of those it has (kvlink_stub_calls).
#include "platform/kvlink/kvlink.h"

#include <cstring>
#include <map>
#include <string>

namespace {
std::map<std::string, int> g_calls;
int g_handle;
}  // namespace

KVLINK_API int kvlink_stub_calls(const char* name) { return g_calls[name]; }

KVLINK_API void KVLINK_Free(void) { ++g_calls["KVLINK_Free"]; }

KVLINK_API int KVLINK_StartEx(const char*, int, const char*, int, void** pool) {
    ++g_calls["KVLINK_StartEx"];
    *pool = &g_handle;
    return 0;
}

KVLINK_API int KVLINK_Stop(void*) {
    ++g_calls["KVLINK_Stop"];
    return 0;
}

// Fails after having written the length: the binding must not trust it.
KVLINK_API int KVLINK_GetBin(void*, const char*, void*, int* length) {
    ++g_calls["KVLINK_GetBin"];
    *length = 99;
    return KVLINK_ERR_REPLY;
}
