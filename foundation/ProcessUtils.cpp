/*
 * Puts process lookup, start and termination behind a small interface keyed by DWORD ids,
 * converting them to and from pid_t at the platform layer. The search by name walks a fresh
 * snapshot of the process list and stops at the first match. Out parameters are written only after
 * the lookup succeeded, so a false result leaves the caller's value alone.
 */
#include "foundation/ProcessUtils.h"

#include <unistd.h>

#include "platform/win/WinProcess.h"
#include "platform/win/WinProcessList.h"

bool IsProcessAlive(DWORD processId) { return IsProcessRunning(static_cast<pid_t>(processId)); }

bool FindProcessByName(const std::string& name, DWORD* processId) {
  std::vector<ProcessEntry> all;
  if (!SnapshotProcesses(&all)) return false;
  for (const ProcessEntry& e : all) {
    if (IsProcessNameMatch(name, e)) {
      *processId = static_cast<DWORD>(e.pid);
      return true;
    }
  }
  return false;
}

bool KillProcessById(DWORD processId) {
  return TerminateProcessById(static_cast<pid_t>(processId)) != 0;
}

bool KillProcessByName(const std::string& name) { return KillOwnProcessesByName(name, 0); }

bool KillProcessByNameAndId(const std::string& name, DWORD processId) {
  // Id 0 is refused here because KillProcessByName passes 0 to the same call to mean every match.
  return processId != 0 && KillOwnProcessesByName(name, static_cast<pid_t>(processId));
}

bool AdjustDebugPrivilege() { return true; }

bool RunProgram(const std::string& application, const std::vector<std::string>& arguments) {
  return StartProcess(application, arguments, "", false, nullptr);
}

bool StartOwnExe() {
  std::string self;
  return GetProcessExePath(static_cast<DWORD>(::getpid()), self) &&
         StartProcess(self, {}, "", false, nullptr);
}

bool GetProcessExePath(DWORD processId, std::string& out) {
  ProcessEntry e;
  if (!ReadProcessEntry(static_cast<pid_t>(processId), &e) || e.exePath.empty()) return false;
  out = e.exePath;
  return true;
}

bool GetProcessUptime(DWORD processId, SYSTEMTIME* out) {
  uint64_t s = 0;
  if (!GetProcessAgeSeconds(static_cast<pid_t>(processId), &s)) return false;
  // wDay is a count, not a calendar day: 93784 s gives 1 day, 2 h, 3 min and 4 s.
  const uint64_t days = s / 86400;
  out->wDay = static_cast<WORD>(days);
  out->wHour = static_cast<WORD>(s / 3600 - days * 24);
  out->wMinute = static_cast<WORD>((s % 3600) / 60);
  out->wSecond = static_cast<WORD>(s % 60);
  return true;
}
