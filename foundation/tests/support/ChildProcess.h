// A forked child process for tests that need a real second process.
#pragma once

#include <functional>
#include <sys/types.h>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs body in a forked child, whose exit code is the body's result.
  bool Start(const std::function<int()>& body);
  void Kill();
  // Exit code, 128 + signal when killed, -1 when there is no child.
  int Wait();
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};
