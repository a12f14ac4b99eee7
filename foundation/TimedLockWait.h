// The polling loop shared by the try-for operations of CMutexLock and CSRWLock.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/xTick.h"

// Tries the lock, then again through the following second (every 10 ms, so a lock freed
// meanwhile is taken at once); false once `ms` have passed at the end of such a second.
template <typename TryLock>
bool PollLock(uint32_t ms, TryLock tryLock) {
  const int64_t start = xGetTickCount64();
  if (tryLock()) return true;
  for (;;) {
    const int64_t second = xGetTickCount64();
    while (!xIsTickElapsed(second, 1000u)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (tryLock()) return true;
    }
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
