// Child processes of the window tests: started from an argument vector, ended with the
// object; and a private X server for them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The program's full path in PATH, or "".
std::string FindProgram(const char* name);
// Polls done every 50 ms until it holds or ms passed.
bool WaitUntil(const std::function<bool()>& done, int ms);

// A child started from an argument vector, with extra environment entries; ended on
// destruction when still running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outFd = -1);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return m_pid > 0; }
  // True when the child ended within ms; its exit status is then Status().
  bool Wait(int ms);
  bool Running() { return !Wait(0); }
  int Status() const { return m_status; }

 private:
  pid_t m_pid = -1;
  bool m_done = false;
  int m_status = 0;
};

// Runs the program to its end; what it printed.
std::string RunCapture(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Xvfb (the full path) on a display it picks itself; the display as ":N" goes to display.
// Null when it reported none.
std::unique_ptr<Child> StartXvfb(const std::string& xvfb, std::string* display);
