#include "foundation/xRedisDll.h"

#include "foundation/xApplication.h"

#include <dlfcn.h>

#include <string>

xRedisDll::xRedisDll() { Load(); }

xRedisDll::~xRedisDll() {
    if (KVLINK_Free) KVLINK_Free();
    if (module_) dlclose(module_);
    Clear();
}

void xRedisDll::Clear() {
    module_ = nullptr;
#define X_REDIS_CLEAR(name) name = nullptr;
    X_REDIS_ENTRIES(X_REDIS_CLEAR)
#undef X_REDIS_CLEAR
}

void xRedisDll::Load() {
    if (module_) return;
    const std::string path = xGetApplication().GetFolderA() + kLibraryName;
    // RTLD_LOCAL: our names never mix with the program's; the loader counts each dlopen.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) return;
#define X_REDIS_RESOLVE(name) name = reinterpret_cast<redis_entry::name##_t>(dlsym(module_, #name));
    X_REDIS_ENTRIES(X_REDIS_RESOLVE)
#undef X_REDIS_RESOLVE
    if (KVLINK_Init) KVLINK_Init();
}

xRedisDll* xRedisDll::GetInstance() {
    static xRedisDll instance;
    return &instance;
}
