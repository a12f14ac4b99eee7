/*
 * Looks up a process by name in a snapshot of the running ones and ends a process by id after
 * probing it. Names are compared as narrow, ASCII-lowered text; swaps and rounding stand alone.
 */
#include "foundation/xSysUtils.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/xTextConvert.h"
#include "platform/win/WinProcessList.h"

void xSwap(void*& a, void*& b) { std::swap(a, b); }
void xSwap(float& a, float& b) { std::swap(a, b); }
void xSwap(int& a, int& b) { std::swap(a, b); }

double xRound(double x) { return double(int64_t(x > 0 ? x + 0.5 : x - 0.5)); }

namespace {
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
}  // namespace

bool xGetProcessIdByName(const std::wstring& name, int* processId) {
  std::string file = xW2A(name);
  size_t slash = file.find_last_of("\\/");
  if (slash != std::string::npos) file = file.substr(slash + 1);
  file = Lower(file);
  // "C:\bin\Server.exe" gives file "server.exe" and bare "server"; either one matches.
  std::string bare = file;
  size_t dot = bare.rfind('.');
  if (dot != std::string::npos) bare.resize(dot);
  std::vector<ProcessEntry> list;
  if (!SnapshotProcesses(&list)) return false;
  for (const auto& p : list) {
    std::string exe = Lower(p.exeName);
    if (exe == file || exe == bare) {
      if (processId) *processId = int(p.pid);
      return true;
    }
  }
  return false;
}

bool xEnableDebugPrivilege() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  unsigned long long eff = 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "CapEff: %llx", &eff) == 1) break;
  fclose(f);
  // CapEff is a hexadecimal mask read here, not changed; without a matching line eff stays 0, so
  // false.
  return (eff >> 5) & 1;  // CAP_KILL
}

int xKillProcessById(int processId) {
  xEnableDebugPrivilege();
  // Signal 0 delivers nothing and just tests the target. Ids below 1 are refused first because
  // kill takes them as process groups.
  if (processId <= 0 || kill(processId, 0) != 0) return 0;
  return TerminateProcessById(processId) ? 1 : 0;
}
