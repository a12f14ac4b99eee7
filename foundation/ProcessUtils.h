// Finding, starting and ending processes by executable name; names match without regard to
// case, a trailing ".exe" ignored (see platform/win/WinProcessList.h).
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

bool IsProcessAlive(DWORD processId);
// True and the id of the first process whose executable matches.
bool FindProcessByName(const std::string& name, DWORD* processId);
// Ends the process at once; false when it cannot be signalled.
bool KillProcessById(DWORD processId);
// Ends every matching process of this user; true when at least one was ended.
bool KillProcessByName(const std::string& name);
// Ends the process with that id when it is this user's and matches; true when it did.
bool KillProcessByNameAndId(const std::string& name, DWORD processId);
// No privilege stands between a process and its own user's processes here: always true.
bool AdjustDebugPrivilege();
// Starts the program with the arguments as they are (no shell); true when it was created.
bool RunProgram(const std::string& application, const std::vector<std::string>& arguments);
// Starts another copy of the running program without arguments.
bool StartOwnExe();
// Full path of the process's executable; `out` stays as it was when it cannot be read.
bool GetProcessExePath(DWORD processId, std::string& out);
// Time since the process started in the day, hour, minute and second fields of `out`.
bool GetProcessUptime(DWORD processId, SYSTEMTIME* out);
