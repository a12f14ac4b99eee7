/*
 * Runs loginsim as a child process with pipes on its standard input and output. A reader thread
 * splits the output into lines and queues them under a mutex, and the waiting methods take them
 * from there. Control writes a command and waits for its acknowledgement in the same queue. Start
 * must come first, and both it and the destructor go through Kill, which ends the child before
 * joining the reader.
 */
#include "testbed/loginsim/LoginSimProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>

extern char** environ;

LoginSimProcess::~LoginSimProcess() { Kill(); }

bool LoginSimProcess::Start(const std::vector<std::string>& options) {
  Kill();
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child. If it inherited the write end of
  // its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 0 and 1 do not carry close-on-exec, so these two survive into loginsim.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // It ends with its control pipe, so a test that dies leaves no server behind.
  std::vector<std::string> args = {NOLT_LOGINSIM_PATH, "--exit-on-eof"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // If this copy stayed open, the reader would never reach the end of the pipe and the join in
  // Kill would hang.
  close(out[1]);
  if (rc != 0) {
    m_pid = -1;
    close(in[1]);
    close(out[0]);
    return false;
  }
  m_stdin = in[1];
  // Started before the wait below, since only this thread fills the queue. It also takes over
  // closing the descriptor.
  m_reader = std::thread([this, fd = out[0]] { ReadOutput(fd); });
  const std::string line = WaitLine("PORT ");
  if (line.empty()) return false;
  m_port = static_cast<uint16_t>(std::stoi(line.substr(5)));
  return true;
}

void LoginSimProcess::Kill() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  if (m_stdin >= 0) {
    close(m_stdin);
    m_stdin = -1;
  }
  if (m_reader.joinable()) m_reader.join();  // ends at the pipe's end
  std::lock_guard<std::mutex> lock(m_mutex);
  // Cleared after the join, so no line of the old process can reach the next Start.
  m_lines.clear();
}

bool LoginSimProcess::Control(const std::string& line) {
  const std::string text = line + "\n";
  if (m_stdin < 0 || write(m_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return false;
  const std::string cmd = line.substr(0, line.find(' '));
  // Waits for the first word only: "config 4" is answered by "OK config". After an ERROR answer
  // this runs into the time-out and returns false.
  return !WaitLine("OK " + cmd).empty();
}

std::string LoginSimProcess::WaitLine(const std::string& prefix, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (!m_lines.empty()) {
      std::string line = std::move(m_lines.front());
      m_lines.pop_front();
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    // The wait releases the mutex so the reader can add lines. The deadline is fixed, so unrelated
    // lines do not prolong it, and lines that came in just at the time-out are still looked
    // through.
    if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout && m_lines.empty())
      return {};
  }
}

// Does not wait. Lines that do not match keep their order in the queue.
std::vector<std::string> LoginSimProcess::TakeLines(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> taken;
  std::deque<std::string> rest;
  for (std::string& line : m_lines) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      taken.push_back(std::move(line));
    else
      rest.push_back(std::move(line));
  }
  m_lines = std::move(rest);
  return taken;
}

void LoginSimProcess::ReadOutput(int fd) {
  std::string pending;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    // A read can end in the middle of a line; the rest stays in pending until its newline comes.
    pending.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(pending.substr(0, eol));
      pending.erase(0, eol + 1);
      m_cv.notify_all();
    }
  }
  close(fd);
}
