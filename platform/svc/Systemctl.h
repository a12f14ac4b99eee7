// systemctl, the control tool of the service manager, run with a fixed argument vector
// (never a shell).
#pragma once

#include <string>
#include <vector>

// The path of systemctl, empty when it is not installed.
std::string SystemctlPath();
// Runs systemctl with `args` (without argv[0]) and waits for it. Its exit status, or -1 when it
// could not run or ended by a signal; `out` (may be null) receives its standard output.
int RunSystemctl(const std::vector<std::string>& args, std::string* out);
// A unit name that systemctl takes as a name only: letters, digits and ":_.@-", not starting
// with "-", at most 255 characters.
bool IsSafeUnitName(const std::string& name);
