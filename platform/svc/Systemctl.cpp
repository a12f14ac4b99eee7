/*
 * Runs systemctl as a child process without a shell, collects its standard output through a pipe
 * and turns its end into one integer. The unit name check is separate: RunSystemctl does not apply
 * it, so callers do so before passing a name.
 */
#include "platform/svc/Systemctl.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>

extern char** environ;

std::string SystemctlPath() {
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

int RunSystemctl(const std::vector<std::string>& args, std::string* out) {
  const std::string path = SystemctlPath();
  if (path.empty()) return -1;
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into words, which must stay unchanged until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output loses close-on-exec, while both original pipe ends close in
  // the child.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, read would never report end of file.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return -1;
  }
  char buf[4096];
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      if (out) out->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsSafeUnitName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '-') return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != ':' && c != '_' && c != '.' && c != '@' && c != '-') return false;
  return true;
}
