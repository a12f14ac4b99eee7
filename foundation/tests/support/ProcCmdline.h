// The command line of a process from /proc, NUL-separated; empty when the process is gone.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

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
