// The process list (a /proc scan in place of the Toolhelp snapshot) and ending processes
// found in it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parentId = 0;
  uid_t uid = 0;               // real user id
  std::string exePath;         // executable's full path; empty when it cannot be read
  std::string exeName;         // its file name, or the kernel's command name without a path
  std::string workDir;         // working folder; empty when it cannot be read
  uint64_t startTicks = 0;     // start in clock ticks after boot
};

// Every live process (zombies left out), in pid order; false when /proc cannot be read.
bool SnapshotProcesses(std::vector<ProcessEntry>* out);
// One live process; false when there is none with that id.
bool ReadProcessEntry(pid_t pid, ProcessEntry* out);
// The executable's file name equals `name`, without regard to case, a trailing ".exe" on
// either side ignored: callers name "nginx.exe" where Linux runs "nginx".
bool IsProcessNameMatch(const std::string& name, const ProcessEntry& entry);
// A live process with that id exists.
bool IsProcessRunning(pid_t pid);
// Seconds since the process started; false when there is no such process.
bool GetProcessAgeSeconds(pid_t pid, uint64_t* seconds);

// Ends the process at once (SIGKILL); 1 when the signal went out, 0 otherwise.
int TerminateProcessById(pid_t pid);

// Processes of this user whose executable matches `name` (as IsProcessNameMatch) and that run
// from `folder`: their executable or their working folder lies inside it (a program such as
// Debian's nginx runs from /usr/sbin and shows its installation only in its working folder).
// A process whose parent is another running copy of the calling program belongs to that copy
// and is left out. `id` gets the last match by name; with an empty folder the first match by
// name ends the search. Returns 1 when any process was found, 0 otherwise.
int FindProcessesInFolder(const std::string& name, const std::string& folder, pid_t* id,
                          std::vector<pid_t>* list);
// Ends every process FindProcessesInFolder lists (an empty folder ends nothing); true when
// any was ended. Each is checked again through its pidfd before the signal, so a pid reused
// in between is never hit.
bool KillProcessesInFolder(const std::string& name, const std::string& folder);
// Ends the processes of this user whose executable matches `name`, from any folder; only the
// one with id `onlyId` when that is not 0. The caller itself is never ended. True when any was.
bool KillOwnProcessesByName(const std::string& name, pid_t onlyId);
