// Starts loginsim for a test, reads its output lines and sends it control lines.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoginSimProcess {
 public:
  LoginSimProcess() = default;
  ~LoginSimProcess();  // stops it
  LoginSimProcess(const LoginSimProcess&) = delete;
  LoginSimProcess& operator=(const LoginSimProcess&) = delete;

  // Starts loginsim with the options and waits for its port; false when it did not come up.
  bool Start(const std::vector<std::string>& options = {});
  // Ends the process (SIGKILL: it goes away as a crashed server would) and waits for it.
  void Kill();
  uint16_t Port() const { return m_port; }

  // Sends a control line and waits for its "OK".
  bool Control(const std::string& line);
  // The next output line starting with the prefix (earlier other lines are dropped), or
  // empty after the time-out.
  std::string WaitLine(const std::string& prefix, int timeoutMs = 5000);
  // Output lines starting with the prefix so far, taken out of the queue.
  std::vector<std::string> TakeLines(const std::string& prefix);

 private:
  void ReadOutput(int fd);

  pid_t m_pid = -1;
  int m_stdin = -1;
  uint16_t m_port = 0;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::string> m_lines;
};
