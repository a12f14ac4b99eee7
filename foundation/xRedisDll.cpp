/*
 * Opens the kvlink library and fills one function pointer per listed entry. Construction runs
 * Load, and destruction undoes it in reverse.
 */
#include "foundation/xRedisDll.h"

#include "foundation/xApplication.h"

#include <dlfcn.h>

#include <string>

xRedisDll::xRedisDll() { Load(); }

xRedisDll::~xRedisDll() {
    // The dlclose below may unmap the library's code, so KVLINK_Free must run first.
    if (KVLINK_Free) KVLINK_Free();
    if (m_module) dlclose(m_module);
    Clear();
}

void xRedisDll::Clear() {
    m_module = nullptr;
#define X_REDIS_CLEAR(name) name = nullptr;
    X_REDIS_ENTRIES(X_REDIS_CLEAR)
#undef X_REDIS_CLEAR
}

void xRedisDll::Load() {
    if (m_module) return;
    const std::string path = xGetApplication().GetFolderA() + kLibraryName;
    // RTLD_LOCAL: our names never mix with the program's; the loader counts each dlopen.
    m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) return;
// The entry name serves as member, as type prefix and, through #name, as the symbol text.
#define X_REDIS_RESOLVE(name) \
  name = reinterpret_cast<redis_entry::name##_t>(dlsym(m_module, #name));
    X_REDIS_ENTRIES(X_REDIS_RESOLVE)
#undef X_REDIS_RESOLVE
    if (KVLINK_Init) KVLINK_Init();
}

xRedisDll* xRedisDll::GetInstance() {
    static xRedisDll instance;
    return &instance;
}
