#include "service/core/StorageRoots.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace DownSvrUtils {

namespace {

std::mutex g_mutex;
std::vector<std::string>& Roots() {
  static auto* roots = new std::vector<std::string>;
  return *roots;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return std::string();
  return buf;
}

}  // namespace

void SetStorageRoots(const std::vector<std::string>& roots) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Roots() = roots;
}

std::vector<std::string> GetStorageRoots() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Roots();
}

bool PathPresent(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool IsStorageFile(const std::string& path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string file = Canonical(path);
  if (file.empty()) return false;
  for (const std::string& root : GetStorageRoots()) {
    std::string dir = Canonical(root);
    if (dir.empty()) continue;
    if (dir.back() != '/') dir += '/';
    if (file.size() > dir.size() && file.compare(0, dir.size(), dir) == 0) return true;
  }
  return false;
}

}  // namespace DownSvrUtils
