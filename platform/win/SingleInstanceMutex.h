// The named single-instance mutex: flock(LOCK_EX|LOCK_NB) on "<name>.lock" in the runtime
// folder ($NOLT_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else /run/lock when writable, else /tmp).
// Held until the object is destroyed or the process ends; the lock file itself stays.
#pragma once

#include <memory>
#include <string>

class SingleInstanceMutex {
 public:
  // Null when another holder (this process included) has the name, or it cannot be locked.
  static std::unique_ptr<SingleInstanceMutex> Open(const std::string& name);
  // Folder of the lock files, ending in "/".
  static std::string RuntimeDir();
  // The lock file of a name: unsafe characters replaced, long names hashed.
  static std::string LockPath(const std::string& name);

  SingleInstanceMutex(const SingleInstanceMutex&) = delete;
  SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;
  ~SingleInstanceMutex();

 private:
  explicit SingleInstanceMutex(int fd) : m_fd(fd) {}
  int m_fd;
};
