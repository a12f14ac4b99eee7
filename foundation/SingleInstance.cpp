/*
 * Judges whether the program is already running by matching its own executable name against a
 * snapshot of the process list, and passes named mutex requests on to the platform class.
 */
#include "foundation/SingleInstance.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/win/WinProcessList.h"

int32_t CountOwnExeProcesses() {
  ProcessEntry self;
  std::vector<ProcessEntry> all;
  if (!ReadProcessEntry(getpid(), &self) || self.exeName.empty() || !SnapshotProcesses(&all)) return -1;
  int32_t count = 0;
  for (const ProcessEntry& p : all) count += IsProcessNameMatch(self.exeName, p) ? 1 : 0;
  return count;
}

bool IsOwnExeRunning() {
  int32_t count = CountOwnExeProcesses();
  // Zero is a valid answer, so only a failed count costs the pause.
  if (count < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    count = CountOwnExeProcesses();
  }
  return count > 0;
}

std::unique_ptr<SingleInstanceMutex> OpenSingleInstanceMutex(const char* name) {
  return name ? SingleInstanceMutex::Open(name) : nullptr;
}
