#include "platform/mediaquay/mediaquay.h"

#include <atomic>

namespace {
std::atomic<int> g_refs{0};
}

int MEDIAQUAY_Initialize(int) {
  ++g_refs;
  return 0;
}

int MEDIAQUAY_UnInitialize() {
  int refs = g_refs.load();
  while (refs > 0 && !g_refs.compare_exchange_weak(refs, refs - 1)) {
  }
  return refs > 0 ? 0 : 1;
}
