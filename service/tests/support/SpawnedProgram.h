// A program run by a test: argv vector, extra environment, pipes on stdin and stdout.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Starts a child process and lets a test feed its stdin, signal it, collect its stdout and wait
// for its exit code. Everything read goes through ReadSome into one growing buffer, so text
// consumed by WaitForOutput is still there for Output. Wait stores the exit code, which Output and
// the destructor then consult. No thread drains the pipe and Wait does not read, so a child that
// prints more than the pipe holds blocks until the test asks for output. The child's stderr is not
// captured.
extern char** environ;

class SpawnedProgram {
 public:
  SpawnedProgram(const std::string& exe, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}) {
    int in[2], out[2];
    // Close-on-exec keeps the test's pipe ends out of the child, which would otherwise hold the
    // write end of its own stdin and never see it end. The dup2 copies on 0 and 1 do stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, so that vector must be complete by now and
    // outlive the spawn; the same goes for `envs` and `envp`.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The test process may block signals; the child starts with none blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&m_pid, exe.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // The test gives up the child's ends; an own copy of out[1] would keep the output pipe from
    // ever reporting its end.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;
  ~SpawnedProgram() {
    // A child that was not waited for is killed and then reaped, so that it neither outlives the
    // test nor stays behind as a zombie.
    if (m_pid > 0 && !m_exit) {
      kill(m_pid, SIGKILL);
      Wait(5000);
    }
    CloseInput();
    if (m_out >= 0) close(m_out);
  }

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  void Write(const std::string& text) {
    if (m_in >= 0 && write(m_in, text.data(), text.size()) < 0) CloseInput();
  }
  // The child sees end of file on stdin. Repeated calls do nothing, since the descriptor is reset
  // to -1.
  void CloseInput() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }
  void Signal(int sig) { kill(m_pid, sig); }

  // Reads output until it contains `needle` or `ms` passed.
  bool WaitForOutput(const std::string& needle, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_output.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // ReadSome returns false on timeout and on end of output, so the buffer gets one last look.
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return m_output.find(needle) != std::string::npos;
    }
    return true;
  }
  // Exit code within `ms`, or none (a signal death counts as 128 + signal).
  std::optional<int> Wait(int ms) {
    // A child can be reaped only once, so the code is kept in m_exit and later calls return it at
    // once. With `ms` 0 the state is still checked once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_exit) {
      int status = 0;
      const pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        // A child killed by SIGKILL (9) yields 137.
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_exit;
  }
  // Everything printed so far (after the end: everything).
  const std::string& Output() {
    // While the child runs, only text already in the pipe is taken. After its exit each read may
    // wait up to 200 ms, until the pipe ends.
    while (ReadSome(m_exit ? 200 : 0)) {
    }
    return m_output;
  }

 private:
  bool ReadSome(int ms) {
    if (m_out < 0) return false;
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(m_out, buf, sizeof buf);
    // End of output or an error closes the pipe for good; later calls return false without
    // waiting.
    if (n <= 0) {
      close(m_out);
      m_out = -1;
      return false;
    }
    m_output.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::optional<int> m_exit;
  std::string m_output;
};
