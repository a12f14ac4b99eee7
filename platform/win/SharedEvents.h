// Manual-reset events kept in a shared memory block, so that every process that maps the
// block sets and waits for the same events.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/win/WinTypes.h"

// Placed in shared memory and initialised by its creator; the block must stay zero until
// Init, and every process may then use it at once. Waits sleep in a futex on the sequence
// word, which moves on every Set.
struct SharedEventBlock {
  static constexpr int kMaxEvents = 4;
  // Extra objects of a wait are tested at least this often (milliseconds).
  static constexpr DWORD kWaitSliceMs = 20;

  std::atomic<uint32_t> sequence;
  std::atomic<uint32_t> waiters;  // lets a Set without sleepers skip the wake call
  std::atomic<uint32_t> state[kMaxEvents];

  void Init(const bool* initialStates, int count);
  void Set(int event);
  void Reset(int event);
  bool IsSet(int event) const;

  // Index among the extra objects of the first one that is signalled, -1 when none is.
  using ExtraCheck = std::function<int()>;

  // Waits up to ms (INFINITE for no limit) until one of the listed events is set or the
  // extra check reports an object. The first listed set event wins, then the extra objects.
  // WAIT_OBJECT_0 + list index, WAIT_OBJECT_0 + count + extra index, or WAIT_TIMEOUT.
  // Nothing is reset here.
  DWORD Wait(const int* events, int count, const ExtraCheck& extra, DWORD ms);
};
