/*
 * Builds systemctl command lines for one unit and turns exit status and printed text into plain
 * results. Start, stop and both queries pass through one helper that checks the name first, so its
 * -1 for a refused name reads as failure in each caller. The service-mode query asks the process's
 * own service object instead.
 */
#include "service/host/ServiceControl.h"

#include <cstdlib>

#include "platform/svc/Systemctl.h"
#include "service/host/CNTService.h"

namespace {

// "--" ends systemctl's options, so a checked name can only be a unit.
int RunOnUnit(const std::string& verb, const std::string& name, std::string* out,
              std::initializer_list<const char*> options = {}) {
  if (!IsSafeUnitName(name)) return -1;
  std::vector<std::string> args{verb};
  for (const char* o : options) args.emplace_back(o);
  args.emplace_back("--");
  args.push_back(name + ".service");
  return RunSystemctl(args, out);
}

}  // namespace

int StartServiceByName(const std::string& name) {
  return RunOnUnit("start", name, nullptr) == 0 ? 1 : 0;
}

int StopServiceByName(const std::string& name) {
  return RunOnUnit("stop", name, nullptr) == 0 ? 1 : 0;
}

bool IsServiceRunning(const std::string& name) {
  std::string state;
  // Only the exact state counts: a unit that is still "activating" is not running.
  return RunOnUnit("show", name, &state, {"--property=ActiveState", "--value"}) == 0 &&
         state == "active\n";
}

bool GetServiceProcessId(const std::string& name, unsigned long* pid) {
  std::string text;
  if (RunOnUnit("show", name, &text, {"--property=MainPID", "--value"}) != 0) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // Text without digits, or the 0 printed for a unit without a main process, leaves `pid`
  // untouched.
  if (end == text.c_str() || value == 0) return false;
  if (pid) *pid = value;
  return true;
}

int IsServiceMode() {
  const CNTService* service = CNTService::Instance();
  return service ? service->IsServiceMode() : 1;
}
