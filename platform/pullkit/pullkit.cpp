#include "platform/pullkit/pullkit.h"

#include <atomic>

namespace {
std::atomic<int> g_refs{0};
}

int PULLKIT_Initialize(int, int) {
  ++g_refs;
  return 0;
}

int PULLKIT_UnInitialize() {
  int refs = g_refs.load();
  while (refs > 0 && !g_refs.compare_exchange_weak(refs, refs - 1)) {
  }
  return refs > 0 ? 0 : 1;
}

int PULLKIT_ManageDown(void*, intptr_t, intptr_t) { return 0; }
