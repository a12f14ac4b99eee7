/*
 * Runs events on atomics in shared memory, with the sequence word as the place to sleep. Set
 * stores the state, moves the sequence and then looks for waiters, while Wait counts itself in
 * first, reads the sequence and then tests the states. Because of these opposite orders, a Set
 * during a Wait is either seen in the states or keeps the futex from sleeping on.
 */
#include "platform/win/SharedEvents.h"

#include <ctime>

#include "platform/win/SharedFutex.h"

namespace {

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

void SharedEventBlock::Init(const bool* initialStates, int count) {
  sequence.store(0);
  waiters.store(0);
  for (int i = 0; i < kMaxEvents; ++i) state[i].store(i < count && initialStates[i] ? 1 : 0);
}

void SharedEventBlock::Set(int event) {
  state[event].store(1);
  sequence.fetch_add(1);
  if (waiters.load() != 0) SharedFutexWake(&sequence);
}

void SharedEventBlock::Reset(int event) { state[event].store(0); }

bool SharedEventBlock::IsSet(int event) const { return state[event].load() != 0; }

DWORD SharedEventBlock::Wait(const int* events, int count, const ExtraCheck& extra, DWORD ms) {
  const uint64_t start = NowMs();
  waiters.fetch_add(1);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    // Read the sequence before the states: a Set after this read changes it and ends the
    // futex wait at once.
    const uint32_t seen = sequence.load();
    int hit = -1;
    for (int i = 0; i < count && hit < 0; ++i) {
      if (IsSet(events[i])) hit = i;
    }
    if (hit >= 0) {
      result = WAIT_OBJECT_0 + static_cast<DWORD>(hit);
      break;
    }
    if (extra) {
      int other = extra();
      if (other >= 0) {
        result = WAIT_OBJECT_0 + static_cast<DWORD>(count + other);
        break;
      }
    }
    // The time is tested after the states, so a wait of 0 ms still checks everything once.
    const uint64_t elapsed = NowMs() - start;
    if (ms != INFINITE && elapsed >= ms) break;
    uint64_t slice = ms == INFINITE ? 1000 : ms - elapsed;
    // With 50 ms allowed and 12 elapsed, 38 remain; an extra check shortens this sleep to 20,
    // since its objects need not move the sequence.
    if (extra && slice > kWaitSliceMs) slice = kWaitSliceMs;
    SharedFutexWait(&sequence, seen, slice);
  }
  waiters.fetch_sub(1);
  return result;
}
