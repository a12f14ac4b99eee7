// Control of installed services through systemctl, run with an argument vector (never a
// shell). Without systemctl every call fails.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// systemctl's exit code, -1 when it cannot run; its standard output into *out when given.
int RunSystemctl(const std::vector<std::string>& args, std::string* out = nullptr);

// A name systemctl can take only as a unit: letters, digits and ":_.@-", not starting with
// "-". The calls below refuse any other name.
bool IsSafeUnitName(const std::string& name);

bool StartSystemdService(const std::string& name);
bool StopSystemdService(const std::string& name);
bool IsSystemdServiceActive(const std::string& name);
// The main process of the service, 0 when it runs none.
pid_t GetSystemdServicePid(const std::string& name);
