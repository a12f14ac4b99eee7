// Starts simrec for a test with a config text and stops it again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class SimRecProcess {
 public:
  SimRecProcess() = default;
  ~SimRecProcess() { Stop(); }
  SimRecProcess(const SimRecProcess&) = delete;
  SimRecProcess& operator=(const SimRecProcess&) = delete;

  // Writes the config into `dir`/simrec.conf, starts simrec on it and waits for its port;
  // false when it did not come up (its complaint is then in Output()).
  bool Start(const std::string& dir, const std::string& config);
  void Stop();
  uint16_t Port() const { return m_port; }
  const std::string& Output() const { return m_output; }

 private:
  pid_t m_pid = -1;
  uint16_t m_port = 0;
  std::string m_output;
};
