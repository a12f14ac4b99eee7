/*
 * Creates a folder by recursing up to an existing ancestor and making the missing levels on the
 * way back: "/a/b/c" with only "/a" present makes "/a/b", then "/a/b/c".
 */
#include "foundation/CreateDirTree.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>

namespace {

bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Create(std::string path, bool checked) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return true;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  if (slash > 0) {
    const bool parent = Create(path.substr(0, slash), checked);
    if (checked && !parent) return false;
  }
  if (mkdir(path.c_str(), 0755) == 0) return true;
  // Something else may have created the path since the stat above; only a folder counts as
  // success.
  return errno == EEXIST && IsDir(path);
}

}  // namespace

bool CreateDirTree(const char* path) { return path && Create(path, false); }
bool CreateDirTreeChecked(const char* path) { return path && Create(path, true); }
