/*
 * Counts initialisations: the call that takes the count from 1 to 0 closes the open searches, and
 * one without a matching initialise returns 1.
 */
#include "platform/mediaquay/mediaquay.h"

// Closes every search still open (MediaquaySearch.cpp).
void MediaquayCloseAllSearches();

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
  if (refs <= 0) return 1;
  if (refs == 1) MediaquayCloseAllSearches();
  return 0;
}
