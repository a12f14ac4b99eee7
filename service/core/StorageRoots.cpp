/*
 * Keeps the list of storage folders and decides whether a path lies inside one of them. The list
 * is replaced as a whole and handed out as a copy under the mutex, so the slower path lookups run
 * without the lock. OpenStorageFile opens first and then judges the descriptor, which ties the
 * answer to the file actually opened.
 */
#include "service/core/StorageRoots.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace DownSvrUtils {

namespace {

std::mutex g_mutex;
// The vector is allocated once and not destroyed at exit, so threads still running then can use
// it.
std::vector<std::string>& Roots() {
  static auto* roots = new std::vector<std::string>;
  return *roots;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  // realpath needs every component to exist; the empty result on failure counts as outside every
  // root.
  if (realpath(path.c_str(), buf) == nullptr) return std::string();
  return buf;
}

// "." and ".." resolved on the text alone; a relative path stays relative.
std::string Lexical(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    const std::string part = path.substr(pos, next - pos);
    if (part == "..") {
      // A ".." with nothing left to remove is dropped, so "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

bool UnderRoot(const std::string& file, std::string dir) {
  if (dir.empty()) return false;
  // The closing slash stops "/d/gStorage2/x" from matching the root "/d/gStorage"; the length test
  // below excludes the root itself.
  if (dir.back() != '/') dir += '/';
  return file.size() > dir.size() && file.compare(0, dir.size(), dir) == 0;
}

// The canonical path of what the descriptor names, as the kernel resolved it at open.
std::string OpenedPath(int fd) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t n = readlink(link, buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

// Against the roots as resolved now; a path that names nothing is also held against the
// roots as written.
bool InsideAnyRoot(const std::string& file, bool resolvedOnly) {
  for (const std::string& root : GetStorageRoots()) {
    if (UnderRoot(file, Canonical(root))) return true;
    if (!resolvedOnly && UnderRoot(file, Lexical(root))) return true;
  }
  return false;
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
  // lstat does not follow links, so a link whose target is gone still counts as present.
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool IsStorageFile(const std::string& path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string file = Canonical(path);
  return !file.empty() && InsideAnyRoot(file, true);
}

StorageFile::~StorageFile() {
  if (fd >= 0) close(fd);
}

int StorageFile::Release() {
  const int out = fd;
  fd = -1;
  return out;
}

StorageOpen OpenStorageFile(const std::string& path, StorageFile& file) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
    return StorageOpen::kRefused;
  }
  // Non-blocking, so that a FIFO placed at the path cannot hold the caller in open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // errno is saved before the root check, whose own system calls may change it. With no
    // descriptor to ask, the path text decides.
    const int err = errno;
    if (!InsideAnyRoot(Lexical(path), false)) return StorageOpen::kRefused;
    if (err == ENOENT || err == ENOTDIR) return StorageOpen::kMissing;
    return err == ELOOP ? StorageOpen::kRefused : StorageOpen::kFailed;
  }
  // From here every early return closes the descriptor through this object.
  StorageFile opened;
  opened.fd = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    return InsideAnyRoot(OpenedPath(fd), true) ? StorageOpen::kNoSize : StorageOpen::kRefused;
  }
  if (!S_ISREG(st.st_mode) || !InsideAnyRoot(OpenedPath(fd), true)) return StorageOpen::kRefused;
  // Non-blocking mode served only the open; the new owner gets a descriptor with ordinary reads.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.size = static_cast<uint64_t>(st.st_size);
  // Release empties the local object, so its destructor does not close the descriptor just handed
  // over.
  file.fd = opened.Release();
  return StorageOpen::kOpened;
}

}  // namespace DownSvrUtils
