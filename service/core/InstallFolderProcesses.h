// Processes that run from this installation (the folder above the program folder): the
// service ends helper programs left from an earlier run by name with these.
#pragma once

#include <string>

// A process of this user named `name` (".exe" ignored) runs from the installation folder.
bool IsRunningFromInstallFolder(const std::string& name);
// Ends every such process; 1 when any was ended, 0 when none ran.
int KillProcessByExeName(const std::string& name);
