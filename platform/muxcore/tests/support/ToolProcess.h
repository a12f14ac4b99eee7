// Runs a helper program as a real child process with its console output in a file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class ToolProcess {
 public:
  static constexpr int kNotEnded = 1000;

  ToolProcess() = default;
  ~ToolProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      Wait(-1);
    }
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // The helper program as the build places it ("tools/spoolscribe/SpoolScribe").
  static std::string BuiltProgram(const std::string& relative) {
    return std::string(NOLT_BINARY_DIR) + "/" + relative;
  }

  // Starts program with args (argv[1..]); its standard output and error go to outputFile.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& outputFile) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) m_pid = -1;
    return rc == 0;
  }

  pid_t Pid() const { return m_pid; }

  // The exit code as a signed byte (exit(-7) reads -7), 128 + signal when killed, kNotEnded
  // when it still runs after ms (negative: no limit).
  int Wait(int ms) {
    if (m_pid <= 0) return -1000;
    const int64_t deadline = NowMs() + ms;
    int status = 0;
    while (true) {
      pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) break;
      if (ms >= 0 && NowMs() >= deadline) return kNotEnded;
      usleep(5000);
    }
    m_pid = -1;
    if (WIFEXITED(status)) return static_cast<signed char>(WEXITSTATUS(status));
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1000;
  }

  void Kill() {
    if (m_pid > 0) kill(m_pid, SIGKILL);
  }

 private:
  static int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
  }

  pid_t m_pid = -1;
};
