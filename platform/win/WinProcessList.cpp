/*
 * Reads processes from /proc and finds or kills those that match a name, a folder or an id.
 * ReadProcessEntry parses one process, and SnapshotProcesses collects those that could be read.
 * FindOwn filters a snapshot by user, name, folder and parent for the two folder functions. The
 * killing functions that work from a snapshot go through KillChecked, which compares start time
 * and user again, since a pid may have been reused since the scan.
 */
#include "platform/win/WinProcessList.h"

#include <dirent.h>
#include <signal.h>
#include "platform/win/WinPidfd.h"
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

std::string ProcPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::string ReadLink(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0) return std::string();
  // readlink reports a length and writes no terminator, so the buffer is cut to that length.
  buf.resize(static_cast<size_t>(n));
  // A replaced or deleted binary still names its old path.
  static const char kDeleted[] = " (deleted)";
  const size_t k = sizeof(kDeleted) - 1;
  // "/usr/sbin/nginx (deleted)" is cut from 25 to 15 characters, so the process still matches by
  // name and folder.
  if (buf.size() > k && buf.compare(buf.size() - k, k, kDeleted) == 0) buf.resize(buf.size() - k);
  return buf;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FoldName(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Tested after lowering the case, so ".EXE" is dropped too; a name that is just ".exe" stays.
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0) s.resize(s.size() - 4);
  return s;
}

// A folder as a prefix: canonical where it exists, always ending in "/".
std::string FolderPrefix(const std::string& folder) {
  std::string f = folder;
  // The links in /proc show resolved paths, so a folder given through a symbolic link would
  // otherwise match nothing.
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    f = real;
    std::free(real);
  }
  // The closing slash keeps "/opt/app" from matching "/opt/app2".
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool RunsFromFolder(const ProcessEntry& e, const std::string& prefix) {
  // The added slash lets a process match whose working folder is the folder itself.
  return StartsWith(e.exePath, prefix) || StartsWith(e.workDir + "/", prefix);
}

}  // namespace

bool ReadProcessEntry(pid_t pid, ProcessEntry* out) {
  std::ifstream stat(ProcPath(pid, "stat"));
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t open = line.find('(');
  // The command name may contain spaces and parentheses, so it ends at the last ')': in "12 (a) b)
  // S 1" the name is "a) b".
  size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long long ppid = 0;
  rest >> state >> ppid;
  if (!rest || state == "Z" || state == "X") return false;
  std::string field;
  // State and parent were fields 3 and 4; this skips 5 to 21, leaving the start time, field 22,
  // next.
  for (int i = 5; i < 22 && rest >> field; ++i) {
  }
  unsigned long long start = 0;
  rest >> start;

  // Built locally, so a failed read leaves the caller's entry as it was.
  ProcessEntry e;
  e.pid = pid;
  e.parentId = static_cast<pid_t>(ppid);
  e.startTicks = start;
  std::ifstream status(ProcPath(pid, "status"));
  while (std::getline(status, field)) {
    // The first number on this line is the real user id.
    if (field.compare(0, 4, "Uid:") == 0) {
      e.uid = static_cast<uid_t>(std::strtoul(field.c_str() + 4, nullptr, 10));
      break;
    }
  }
  e.exePath = ReadLink(ProcPath(pid, "exe"));
  // Without a readable link the name between the parentheses stands in.
  e.exeName = e.exePath.empty() ? line.substr(open + 1, close - open - 1) : BaseName(e.exePath);
  e.workDir = ReadLink(ProcPath(pid, "cwd"));
  *out = std::move(e);
  return true;
}

bool SnapshotProcesses(std::vector<ProcessEntry>* out) {
  out->clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return false;
  // Keyed by pid to give the promised order, which readdir does not guarantee.
  std::map<pid_t, ProcessEntry> byId;
  while (dirent* d = ::readdir(dir.get())) {
    char* end = nullptr;
    long pid = std::strtol(d->d_name, &end, 10);
    // Skips entries that are not purely a number, such as "self".
    if (*end != '\0' || pid <= 0) continue;
    ProcessEntry e;
    // A process that ends during the scan fails to read and is left out.
    if (ReadProcessEntry(static_cast<pid_t>(pid), &e)) byId.emplace(e.pid, std::move(e));
  }
  for (auto& [pid, e] : byId) out->push_back(std::move(e));
  return true;
}

bool IsProcessNameMatch(const std::string& name, const ProcessEntry& entry) {
  // The name may come as a Windows path (C:\Tools\nginx.exe): only its file name counts.
  std::string want = BaseName(name);
  // "C:\Tools\nginx.exe" is cut to "nginx.exe" here and folded to "nginx" below.
  size_t backslash = want.rfind('\\');
  if (backslash != std::string::npos) want.erase(0, backslash + 1);
  want = FoldName(want);
  return !want.empty() && want == FoldName(entry.exeName);
}

bool IsProcessRunning(pid_t pid) {
  ProcessEntry e;
  return pid > 0 && ReadProcessEntry(pid, &e);
}

bool GetProcessAgeSeconds(pid_t pid, uint64_t* seconds) {
  ProcessEntry e;
  if (pid <= 0 || !ReadProcessEntry(pid, &e)) return false;
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const long hz = ::sysconf(_SC_CLK_TCK);
  // Same unit and origin as startTicks. At 100 ticks a second, 12.34 s after boot is 1234; a
  // process started at tick 1000 is 234 ticks old, which gives 2 seconds.
  uint64_t nowTicks = static_cast<uint64_t>(now.tv_sec) * hz +
                      static_cast<uint64_t>(now.tv_nsec) / (1000000000L / hz);
  *seconds = nowTicks > e.startTicks ? (nowTicks - e.startTicks) / hz : 0;
  return true;
}

int TerminateProcessById(pid_t pid) {
  // kill() takes 0 and negative ids as process groups, so they must not get through.
  if (pid <= 0) return 0;
  return ::kill(pid, SIGKILL) == 0 ? 1 : 0;
}

namespace {

// Matching processes of this user; `folder` empty: any folder.
std::vector<ProcessEntry> FindOwn(const std::string& name, const std::string& folder,
                                  pid_t* firstId, bool stopAtFirst) {
  std::vector<ProcessEntry> all, found;
  if (!SnapshotProcesses(&all)) return found;
  const uid_t me = ::getuid();
  const pid_t self = ::getpid();
  const std::string selfExe = ReadLink("/proc/self/exe");
  std::map<pid_t, const ProcessEntry*> byId;
  // These pointers stay valid because the snapshot is not changed afterwards.
  for (const ProcessEntry& e : all) byId[e.pid] = &e;
  const std::string prefix = folder.empty() ? std::string() : FolderPrefix(folder);
  for (const ProcessEntry& e : all) {
    if (e.uid != me || !IsProcessNameMatch(name, e)) continue;
    // Set before the folder and parent tests, so the id may belong to a process that the result
    // leaves out.
    if (firstId) *firstId = e.pid;
    // Stopping here skips the folder and parent tests for that match.
    if (stopAtFirst) {
      found.push_back(e);
      break;
    }
    if (!prefix.empty() && !RunsFromFolder(e, prefix)) continue;
    auto parent = byId.find(e.parentId);
    // Direct children of the caller are kept. So is a process whose parent is not in the snapshot,
    // or all of them when the caller's own path cannot be read.
    if (e.parentId != self && parent != byId.end() && !selfExe.empty() &&
        parent->second->exePath == selfExe)
      continue;  // a child of another running copy of this program is that copy's
    found.push_back(e);
  }
  return found;
}

// Signals `e` only when its pidfd still refers to the process seen in the snapshot.
bool KillChecked(const ProcessEntry& e) {
  if (e.pid == ::getpid()) return false;
  // Opened before the entry is read again: the descriptor stays with one process, so if the pid
  // changes hands after the check, the signal does not reach the newcomer.
  int fd = ::pidfd_open(e.pid, 0);
  if (fd < 0) return false;
  ProcessEntry now;
  bool same = ReadProcessEntry(e.pid, &now) && now.startTicks == e.startTicks && now.uid == e.uid;
  bool killed = same && ::pidfd_send_signal(fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  return killed;
}

}  // namespace

int FindProcessesInFolder(const std::string& name, const std::string& folder, pid_t* id,
                          std::vector<pid_t>* list) {
  std::vector<ProcessEntry> found = FindOwn(name, folder, id, folder.empty());
  for (const ProcessEntry& e : found)
    if (list) list->push_back(e.pid);
  return found.empty() ? 0 : 1;
}

bool KillProcessesInFolder(const std::string& name, const std::string& folder) {
  // FindOwn takes an empty folder as any folder, which would kill matches everywhere.
  if (folder.empty()) return false;
  bool any = false;
  // |= evaluates its right side each time, so the killing goes on after the first success.
  for (const ProcessEntry& e : FindOwn(name, folder, nullptr, false)) any |= KillChecked(e);
  return any;
}

bool KillOwnProcessesByName(const std::string& name, pid_t onlyId) {
  std::vector<ProcessEntry> all;
  if (!SnapshotProcesses(&all)) return false;
  const uid_t me = ::getuid();
  bool any = false;
  for (const ProcessEntry& e : all) {
    if (e.uid != me || !IsProcessNameMatch(name, e)) continue;
    // Unlike the folder search, this applies no parent rule, so children of other running copies
    // are ended too.
    if (onlyId != 0 && e.pid != onlyId) continue;
    any |= KillChecked(e);
  }
  return any;
}
