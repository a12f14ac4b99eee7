// Control of other services by name, through the service manager (systemd units
// "<name>.service"). A name that is not a plain unit name is refused.
#pragma once

#include <string>

// 1 when the service was started (stopped), else 0.
int StartServiceByName(const std::string& name);
int StopServiceByName(const std::string& name);
bool IsServiceRunning(const std::string& name);
// True when the service is known and has a main process; `pid` receives it.
bool GetServiceProcessId(const std::string& name, unsigned long* pid);
// The service-mode flag of the running service object (1 before one exists).
int IsServiceMode();
