#include "foundation/SingleInstance.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <strings.h>

namespace {

std::string FileNameOf(std::string path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExeFileName(const std::string& pid) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf - 1);
  return n > 0 ? FileNameOf(std::string(buf, static_cast<size_t>(n))) : std::string();
}

// The kernel's command name: the first 15 bytes of the file name, readable for any process.
std::string CommName(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

}  // namespace

int32_t CountOwnExeProcesses() {
  const std::string own = ExeFileName("self");
  if (own.empty()) return -1;
  DIR* dir = opendir("/proc");
  if (!dir) return -1;
  int32_t count = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string pid = e->d_name;
    std::string name = ExeFileName(pid);
    if (!name.empty()) {
      count += strcasecmp(name.c_str(), own.c_str()) == 0 ? 1 : 0;
    } else {
      name = CommName(pid);  // another user's process: only its command name is readable
      count += !name.empty() && strcasecmp(name.c_str(), own.substr(0, 15).c_str()) == 0 ? 1 : 0;
    }
  }
  closedir(dir);
  return count;
}

bool IsOwnExeRunning() {
  int32_t count = CountOwnExeProcesses();
  if (count < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    count = CountOwnExeProcesses();
  }
  return count > 0;
}

std::unique_ptr<SingleInstanceMutex> OpenSingleInstanceMutex(const char* name) {
  return name ? SingleInstanceMutex::Open(name) : nullptr;
}
