/*
 * Turns the real-time clock into 100-ns ticks since 1601, split into a low and a high DWORD.
 */
#include "platform/win/IStream.h"

#include <time.h>

FILETIME CoFileTimeNow() {
  // 100-ns ticks between 1601-01-01 and 1970-01-01.
  constexpr uint64_t kEpochDelta = 116444736000000000ULL;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t t = kEpochDelta + uint64_t(ts.tv_sec) * 10000000ULL + uint64_t(ts.tv_nsec) / 100;
  return FILETIME{DWORD(t), DWORD(t >> 32)};
}
