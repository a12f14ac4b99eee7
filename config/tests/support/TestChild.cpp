/*
 * Starts programs directly with posix_spawn, without a shell, and ties each process to a Child
 * object that ends it on destruction. Waiting means polling waitpid through WaitUntil, so a caller
 * can give up after a set time. RunCapture and StartXvfb put a pipe on the child's standard output
 * and read the other end.
 */
#include "config/tests/support/TestChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

extern char** environ;

std::string FindProgram(const char* name) {
  std::stringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return std::string();
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check, so a condition met during the final sleep still counts, and ms = 0 tests
  // exactly once, as Running needs.
  return done();
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outFd) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These hold pointers into argv and env, so env has to be complete before they are taken:
  // growing it would move the strings.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The copies made as 1 and 2 stay open in the child, while descriptors opened with O_CLOEXEC
  // close there.
  posix_spawn_file_actions_adddup2(&actions, outFd >= 0 ? outFd : devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  // args[0] is used as a path and not looked up in PATH, hence FindProgram.
  if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(devnull);
}

Child::~Child() {
  // A child already reaped is not signalled, since its process id may belong to another process by
  // then.
  if (m_pid > 0 && !m_done) {
    ::kill(m_pid, SIGTERM);
    if (!Wait(3000)) {
      ::kill(m_pid, SIGKILL);
      Wait(3000);
    }
  }
}

bool Child::Wait(int ms) {
  return WaitUntil([this] {
    // A child can be reaped only once, so the result is remembered for later calls.
    if (m_done) return true;
    if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_done = true;
    return m_done;
  }, ms);
}

std::string RunCapture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string();
  std::string out;
  {
    // The parent's write end is closed right after the start; while it is open, read would not see
    // the end of the output.
    Child child(argv, env, fds[1]);
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    // Waiting comes after reading, because a child blocks once the pipe is full and nobody empties
    // it.
    child.Wait(5000);
  }
  ::close(fds[0]);
  return out;
}

std::unique_ptr<Child> StartXvfb(const std::string& xvfb, std::string* display) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  // With -displayfd 1 the server writes its display number and a newline to standard output when
  // it is ready: "99" becomes ":99".
  auto server = std::make_unique<Child>(
      std::vector<std::string>{xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
      std::vector<std::string>{}, fds[1]);
  ::close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 5000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // Returning here destroys server, which also ends the process.
  if (number.empty()) return nullptr;
  *display = ":" + number;
  return server;
}
