// Answers whether the process or the machine is short of memory, so that no further
// downloads start. Reads /proc: the process's resident size and the system's MemAvailable.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/win/WinEvent.h"

struct MemoryState {
  uint64_t workingSet = 0;    // bytes resident
  uint64_t freePhysical = 0;  // bytes available
};

class CMonitorMemory : public xThread, public xSingleInstance<CMonitorMemory> {
 public:
  static constexpr int kMinLimitMB = 100;
  static constexpr uint64_t kMinFreeBytes = 524288000;  // 500 MB
  static constexpr int64_t kLogIntervalMs = 60000;

  CMonitorMemory() = default;
  ~CMonitorMemory() override { StopAndWait(); }

  // 1 when short of memory, else 0 (also when /proc cannot be read). limitMB is at least 100.
  int IsOutOfMemory(int limitMB);
  // The same on given values at the given tick; *logged tells whether a line was written.
  int IsOutOfMemory(int limitMB, const MemoryState& state, int64_t tick, bool* logged);
  bool WaitMemoryOk(uint32_t ms) { return m_memoryOk.Wait(ms); }

  static bool ReadMemoryState(MemoryState* state);

 protected:
  void Execute() override;

 private:
  WinEvent m_memoryOk{false};
  std::atomic<int64_t> m_lastLogTick{-1};  // -1: nothing logged yet
};
