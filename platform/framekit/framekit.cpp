#include "platform/framekit/framekit.h"

#include <mutex>
#include <set>

struct FRAMEKIT_LIB_TAG {
  int flags = 0;
};

namespace {
std::mutex g_lock;
std::set<FRAMEKIT_HANDLE> g_handles;
}  // namespace

FRAMEKIT_HANDLE FRAMEKIT_Initialize(int flags) {
  auto* lib = new FRAMEKIT_LIB_TAG{flags};
  std::lock_guard<std::mutex> hold(g_lock);
  g_handles.insert(lib);
  return lib;
}

int FRAMEKIT_UnInitialize(FRAMEKIT_HANDLE handle) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!handle || g_handles.erase(handle) == 0) return 1;
  }
  delete handle;
  return 0;
}
