/*
 * Starts, stops and queries services by running systemctl as a child process. The service calls go
 * through RunOnUnit, which checks the name and appends the unit, then RunSystemctl, which spawns,
 * reads the output to its end and reaps the child. Failures along the way come back as -1, which
 * the callers turn into false or pid 0.
 */
#include "platform/svc/SystemdControl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {

const char* SystemctlPath() {
  if (access("/usr/bin/systemctl", X_OK) == 0) return "/usr/bin/systemctl";
  if (access("/bin/systemctl", X_OK) == 0) return "/bin/systemctl";
  return nullptr;
}

std::string Unit(const std::string& name) { return name + ".service"; }

// systemctl on one unit: "--" ends its options, and a name that is not a plain unit name
// never reaches it.
int RunOnUnit(std::vector<std::string> args, const std::string& name, std::string* out = nullptr) {
  if (!IsSafeUnitName(name)) return -1;
  args.emplace_back("--");
  args.push_back(Unit(name));
  return RunSystemctl(args, out);
}

}  // namespace

bool IsSafeUnitName(const std::string& name) {
  // The limit leaves room for the suffix: 240 characters plus the 8 of ".service" make 248.
  if (name.empty() || name.size() > 240 || name[0] == '-') return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != ':' && c != '_' && c != '.' && c != '@' && c != '-') return false;
  return true;
}

int RunSystemctl(const std::vector<std::string>& args, std::string* out) {
  const char* systemctl = SystemctlPath();
  if (!systemctl) return -1;
  std::vector<std::string> all{systemctl};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFd[2] = {-1, -1};
  if (pipe2(pipeFd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, systemctl, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy must go before reading, or end of file would never come.
  close(pipeFd[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  // A failed spawn skips the loop; an interrupted read is retried, and its -1 never reaches
  // append.
  while (spawned == 0 && ((n = read(pipeFd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(pipeFd[0]);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Replaces the old content, even when systemctl exits with a nonzero code; the earlier -1
  // returns leave it untouched.
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StartSystemdService(const std::string& name) { return RunOnUnit({"start"}, name) == 0; }

bool StopSystemdService(const std::string& name) { return RunOnUnit({"stop"}, name) == 0; }

bool IsSystemdServiceActive(const std::string& name) {
  // is-active exits with 0 for an active unit, so a failed run also reads as inactive.
  return RunOnUnit({"is-active", "--quiet"}, name) == 0;
}

pid_t GetSystemdServicePid(const std::string& name) {
  std::string out;
  if (RunOnUnit({"show", "-p", "MainPID", "--value"}, name, &out) != 0) return 0;
  // --value prints the bare number, so "1234\n" gives 1234; a unit without a main process prints
  // 0.
  return static_cast<pid_t>(atol(out.c_str()));
}
