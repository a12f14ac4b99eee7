#include "platform/svc/SystemdControl.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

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
  close(pipeFd[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while (spawned == 0 && ((n = read(pipeFd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(pipeFd[0]);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool StartSystemdService(const std::string& name) { return RunSystemctl({"start", Unit(name)}) == 0; }

bool StopSystemdService(const std::string& name) { return RunSystemctl({"stop", Unit(name)}) == 0; }

bool IsSystemdServiceActive(const std::string& name) {
  return RunSystemctl({"is-active", "--quiet", Unit(name)}) == 0;
}

pid_t GetSystemdServicePid(const std::string& name) {
  std::string out;
  if (RunSystemctl({"show", "-p", "MainPID", "--value", Unit(name)}, &out) != 0) return 0;
  return static_cast<pid_t>(atol(out.c_str()));
}
