/*
 * Starts child processes and follows each one through a pidfd until its exit status is collected.
 * StartProcess spawns the child and fills in a ProcessHandle; Wait polls the pidfd, and Reap
 * fetches the status once and caches it for GetExitCode. A child whose handle is given up before
 * that goes to a detached thread that waits for it.
 */
#include "platform/win/WinProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include "platform/win/WinPidfd.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

extern char** environ;

ProcessHandle::~ProcessHandle() { Close(); }

// The members start at their defaults, so the Close inside the assignment finds no descriptor and
// does nothing.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept { *this = std::move(other); }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    // The child held so far must be reaped or handed over before its descriptor is overwritten.
    Close();
    m_fd = other.m_fd;
    m_pid = other.m_pid;
    m_ended = other.m_ended;
    m_haveCode = other.m_haveCode;
    m_code = other.m_code;
    m_terminated = other.m_terminated;
    m_terminateCode = other.m_terminateCode;
    // Ownership has moved: with -1 here the source's destructor neither closes the descriptor nor
    // reaps the child.
    other.m_fd = -1;
    other.m_pid = -1;
  }
  return *this;
}

namespace {

// A child nobody waits for any more is reaped by a thread of its own, so it leaves no zombie.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void ProcessHandle::Close() {
  if (m_fd >= 0) {
    // Picks up the status of a child that has already ended, which saves starting a thread for it.
    Wait(0);
    if (!m_haveCode) ReapInBackground(m_pid);
    ::close(m_fd);
  }
  m_fd = -1;
  m_pid = -1;
}

bool ProcessHandle::Wait(int ms) {
  if (m_fd < 0) return true;
  if (m_ended) return true;
  pollfd p{m_fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, ms < 0 ? -1 : ms);
  } while (rc < 0 && errno == EINTR);
  if (rc > 0) {
    m_ended = true;
    Reap();
  }
  return m_ended;
}

// Collects the exit status once the pidfd has turned readable, so no zombie stays behind.
bool ProcessHandle::Reap() {
  // waitid consumes the status, so it can be fetched just once; later calls rely on the cached
  // code.
  if (m_haveCode) return true;
  // Must start zeroed: with WNOHANG a child that has not ended gives success and si_pid 0.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PIDFD, m_fd, &info, WEXITED | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 || info.si_pid == 0) return false;  // ECHILD: reaped elsewhere (SIGCHLD ignored)
  int raw = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  // A child that exited by itself before the signal took effect keeps its own code.
  if (m_terminated && info.si_code == CLD_KILLED && info.si_status == SIGKILL)
    raw = m_terminateCode;
  // Reads the low byte as signed: exit code 200 becomes -56, and death by SIGTERM gives 128 + 15 =
  // 143, read as -113.
  m_code = static_cast<int8_t>(static_cast<uint8_t>(raw));
  m_haveCode = true;
  return true;
}

bool ProcessHandle::GetExitCode(int* code) {
  // The descriptor is tested first because Wait returns true for a handle without one.
  if (m_fd < 0 || !Wait(0) || !Reap()) return false;
  *code = m_code;
  return true;
}

bool ProcessHandle::Terminate(int exitCode) {
  if (m_fd < 0 || m_ended) return false;
  if (::pidfd_send_signal(m_fd, SIGKILL, nullptr, 0) != 0) return false;
  m_terminated = true;
  m_terminateCode = exitCode;
  return true;
}

namespace {

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

bool StartProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workDir, bool hidden, ProcessHandle* out) {
  if (program.empty()) return false;
  std::vector<char*> argv;
  // Room for the program name and the closing null. The pointers refer to the caller's strings,
  // which outlive the spawn call.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnSetup s;
  // The caller may ignore SIGPIPE or block signals for its own threads; a child starts clean.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (hidden) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The signal sets and the group stored above take effect only through these flags.
  posix_spawnattr_setflags(&s.attr, flags);
  // Runs in the child before the program is executed, so a relative program path containing a
  // slash is resolved from workDir.
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, workDir.c_str());

  pid_t pid = -1;
  bool search = program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ)
                  : posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return false;

  // Our own unreaped child keeps its pid, so opening the pidfd now cannot hit another process.
  int fd = ::pidfd_open(pid, 0);
  // Without a ProcessHandle to own it, the child must be reaped in the background.
  if (out == nullptr || fd < 0) {
    if (fd >= 0) ::close(fd);
    ReapInBackground(pid);
    return out == nullptr;
  }
  *out = ProcessHandle();
  // The assignment above closed any handle out still held and cleared its cached code.
  out->m_fd = fd;
  out->m_pid = pid;
  return true;
}
