/*
 * Runs simrec as a child process: Start writes the config, forks and reads the child's stdout and
 * stderr through one pipe until a full line arrives, and Stop kills and reaps the child.
 */
#include "testbed/simrec/SimRecProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

bool SimRecProcess::Start(const std::string& dir, const std::string& config) {
  Stop();
  const std::string path = dir + "/simrec.conf";
  std::ofstream(path) << config;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  m_pid = fork();
  if (m_pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    execl(NOLT_SIMREC_PATH, "simrec", "--config", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this end still open in the parent, read would not report end of file when the child dies
  // early.
  close(out[1]);
  m_output.clear();
  // The first line is "PORT n", or the complaint of a config that does not load.
  pollfd pfd{out[0], POLLIN, 0};
  char buf[512];
  while (m_output.find('\n') == std::string::npos && poll(&pfd, 1, 10000) > 0) {
    ssize_t n = read(out[0], buf, sizeof(buf));
    if (n <= 0) break;
    m_output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  unsigned port = 0;
  if (m_pid < 0 || sscanf(m_output.c_str(), "PORT %u", &port) != 1) {
    Stop();
    return false;
  }
  m_port = static_cast<uint16_t>(port);
  return true;
}

void SimRecProcess::Stop() {
  // A failed fork leaves -1 here, and kill with -1 would signal every process it may reach.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  m_pid = -1;
  m_port = 0;
}
