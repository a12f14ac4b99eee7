// Starting child processes and watching them end: posix_spawn with an argument vector
// (never a shell) and a pidfd as the process handle.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A started child: the pidfd stands for the Windows process handle.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  bool IsValid() const { return m_fd >= 0; }
  pid_t GetId() const { return m_pid; }
  // Readable (poll POLLIN) once the process has ended.
  int GetFd() const { return m_fd; }

  // Waits up to `ms` milliseconds (negative: no limit); true once the process has ended.
  bool Wait(int ms);
  // The exit code as a signed byte (exit(-1) reads -1); false while the process runs or when
  // the code cannot be had. A process ended by a signal reads 128 + the signal number as a
  // signed byte, one ended by Terminate reads the code given there.
  bool GetExitCode(int* code);
  // Ends the process at once (SIGKILL), like TerminateProcess; true when the signal went out.
  bool Terminate(int exitCode);
  // Gives up the handle; a child still running goes on running.
  void Close();

 private:
  friend bool StartProcess(const std::string&, const std::vector<std::string>&,
                           const std::string&, bool, ProcessHandle*);
  bool Reap();

  int m_fd = -1;
  pid_t m_pid = -1;
  bool m_ended = false;
  bool m_haveCode = false;
  int m_code = 0;
  bool m_terminated = false;
  int m_terminateCode = 0;
};

// Starts `program` (a path, or a bare name searched in PATH) with the arguments `args`
// (argv[1..]; argv[0] is the program). `workDir` empty keeps the caller's folder. A hidden
// start gives the child /dev/null for its standard streams and its own process group, so a
// console Ctrl-C does not reach it, as a hidden window would not. True when the process was
// created; `out` (may be null: the child is then reaped in the background) gets its handle.
bool StartProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workDir, bool hidden, ProcessHandle* out);
