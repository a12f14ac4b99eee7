// The command line of a process from /proc, NUL-separated; empty when the process is gone.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

// A process may end while it is read: its file then gives an error (ESRCH), which an
// istream turns into an exception.
inline std::string ProcCmdline(const std::string& pidName) {
  std::string out;
  const int fd = ::open(("/proc/" + pidName + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
  ::close(fd);
  return got < 0 ? std::string() : out;
}

// Pids of the processes whose command line holds every one of the texts.
inline std::vector<pid_t> PidsWithCmdline(std::initializer_list<std::string> texts) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string cmdline = ProcCmdline(e->d_name);
    bool all = !cmdline.empty();
    for (const std::string& t : texts) all = all && cmdline.find(t) != std::string::npos;
    if (all) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}
