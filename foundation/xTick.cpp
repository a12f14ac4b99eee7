/*
 * Reads the monotonic clock in milliseconds for elapsed-time checks that a change of the wall
 * clock does not disturb.
 */
#include "foundation/xTick.h"

#include <time.h>

int64_t xGetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345678901 ns give 2345.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool xIsTickElapsed(int64_t start, uint32_t period) {
  return xGetTickCount64() - start >= static_cast<int64_t>(period);
}

bool xIsTickElapsed(int64_t start, int64_t period) { return xGetTickCount64() - start >= period; }
