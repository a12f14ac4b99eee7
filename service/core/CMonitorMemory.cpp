/*
 * Decides from two /proc files whether memory is short, and keeps an event that tells whether it
 * was so lately. A check that finds a shortage resets m_memoryOk and returns 1; the thread sets
 * the event again once a wait of one second runs out, without measuring memory itself. The event
 * therefore marks a short pause after a shortage, not a proven recovery.
 */
#include "service/core/CMonitorMemory.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/xTick.h"

bool CMonitorMemory::ReadMemoryState(MemoryState* state) {
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) return false;
  unsigned long long pages = 0, resident = 0;
  const bool haveRss = fscanf(statm, "%llu %llu", &pages, &resident) == 2;
  fclose(statm);
  FILE* meminfo = fopen("/proc/meminfo", "r");
  if (!meminfo) return false;
  char line[256];
  unsigned long long availKB = 0;
  bool haveAvail = false;
  while (!haveAvail && fgets(line, sizeof line, meminfo))
    haveAvail = sscanf(line, "MemAvailable: %llu kB", &availKB) == 1;
  fclose(meminfo);
  if (!haveRss || !haveAvail) return false;
  // The file counts pages, so 25600 resident pages of 4096 bytes make 100 MB. The state is filled
  // only when both files gave their number.
  state->workingSet = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  state->freePhysical = availKB * 1024;
  return true;
}

int CMonitorMemory::IsOutOfMemory(int limitMB) {
  MemoryState state;
  if (!ReadMemoryState(&state)) return 0;
  return IsOutOfMemory(limitMB, state, xGetTickCount64(), nullptr);
}

int CMonitorMemory::IsOutOfMemory(int limitMB, const MemoryState& state, int64_t tick,
                                  bool* logged) {
  if (logged) *logged = false;
  const int64_t limit = limitMB < kMinLimitMB ? kMinLimitMB : limitMB;
  const uint64_t limitBytes = static_cast<uint64_t>(limit) * 1024 * 1024;
  // Either condition alone means a shortage, and the bounds themselves still pass: limitMB 50 is
  // raised to 100, and exactly 100 MB resident is no shortage.
  if (state.workingSet <= limitBytes && state.freePhysical >= kMinFreeBytes) return 0;
  const int64_t last = m_lastLogTick;
  // After a line at tick 1000 the next can come at 61001. The event reset and the result below do
  // not depend on logging.
  if (last < 0 || tick - last > kLogIntervalMs) {
    m_lastLogTick = tick;
    GetFileLogger()->WriteLog(
        2,
        "***CMonitorMemory::IsOutOfMemory: ProcessUsedSize=%" PRId64
        "MB, MaxProcessUsedSize=%" PRId64 "MB, SystemFreeSize=%" PRId64
        "MB, MinSystemFreeSize=%" PRId64 "MB",
        static_cast<int64_t>(state.workingSet / (1024 * 1024)), limit,
        static_cast<int64_t>(state.freePhysical / (1024 * 1024)),
        static_cast<int64_t>(kMinFreeBytes / (1024 * 1024)));
    if (logged) *logged = true;
  }
  m_memoryOk.Reset();
  return 1;
}

void CMonitorMemory::Execute() {
  m_memoryOk.Set();
  while (!IsTerminated()) {
    if (!WaitMemoryOk(1000)) m_memoryOk.Set();
    SleepSeconds(1);
  }
}
