// The polling loop shared by the try-for operations of CMutexLock and CSRWLock.
#pragma once

#include <chrono>
#include <cstdint>

#include "foundation/xTick.h"

// `tryFor(step)` attempts the lock for up to `step`; one attempt per second until `ms` passed.
template <typename TryFor>
bool PollLock(uint32_t ms, TryFor tryFor) {
  const int64_t start = xGetTickCount64();
  for (;;) {
    if (tryFor(std::chrono::milliseconds(0))) return true;
    if (tryFor(std::chrono::milliseconds(1000))) return true;
    if (xIsTickElapsed(start, ms)) return false;
  }
}

// Timed holders never give up: `attempt(spanMs)` again and again, `onFirstTimeout` once.
template <typename Attempt, typename OnTimeout>
void WaitInSpans(uint32_t spanMs, Attempt attempt, OnTimeout onFirstTimeout) {
  if (attempt(spanMs)) return;
  onFirstTimeout();
  while (!attempt(spanMs)) {
  }
}
