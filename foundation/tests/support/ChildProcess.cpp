/*
 * Forks a child, kills it with SIGKILL and reaps it; m_pid is above zero only while a child waits
 * to be reaped.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::~ChildProcess() {
  if (m_pid > 0) {
    Kill();
    Wait();
  }
}

bool ChildProcess::Start(const std::function<int()>& body) {
  m_pid = fork();
  if (m_pid == 0) _exit(body());
  return m_pid > 0;
}

void ChildProcess::Kill() {
  if (m_pid > 0) kill(m_pid, SIGKILL);
}

int ChildProcess::Wait() {
  if (m_pid <= 0) return -1;
  int status = 0;
  pid_t pid = m_pid;
  // Cleared before the wait, so that a later Kill or the destructor cannot signal a pid that has
  // been reused.
  m_pid = -1;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}
