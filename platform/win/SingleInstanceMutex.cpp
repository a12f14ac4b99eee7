/*
 * Turns a name into a lock file path and tries to lock that file without waiting; the object
 * returned owns the descriptor, and closing it gives up the lock. Processes exclude each other
 * only when RuntimeDir gives them the same folder.
 */
#include "platform/win/SingleInstanceMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

std::string SingleInstanceMutex::RuntimeDir() {
  std::string dir;
  for (const char* var : {"NOLT_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
    const char* v = getenv(var);
    // Unset, empty and relative values are passed over.
    if (v && *v == '/') {
      dir = v;
      break;
    }
  }
  if (dir.empty()) dir = access("/run/lock", W_OK) == 0 ? "/run/lock" : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string SingleInstanceMutex::LockPath(const std::string& name) {
  std::string safe;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    safe += ok ? c : '_';
  }
  if (safe.empty() || safe[0] == '.') safe.insert(0, "_");
  // Keeps the file name short: 160 characters, a dash and at most 20 digits. The hash is taken
  // from the original name, before characters were replaced.
  if (safe.size() > 200) safe = safe.substr(0, 160) + "-" + std::to_string(std::hash<std::string>{}(name));
  return RuntimeDir() + safe + ".lock";
}

std::unique_ptr<SingleInstanceMutex> SingleInstanceMutex::Open(const std::string& name) {
  const int fd = ::open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SingleInstanceMutex>(new SingleInstanceMutex(fd));
}

SingleInstanceMutex::~SingleInstanceMutex() { ::close(m_fd); }
