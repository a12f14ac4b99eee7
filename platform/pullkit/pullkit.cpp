#include "platform/pullkit/pullkit.h"

#include "platform/pullkit/PullkitTransfer.h"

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
  if (refs <= 0) return 1;
  // Jobs dropped at shut-down without being stopped must hear nothing more.
  if (refs == 1) {
    PullkitCloseAllDowns();
    PullkitCloseAllPlays();
  }
  return 0;
}

int PULLKIT_ManageDown(void*, intptr_t, intptr_t) { return 0; }
