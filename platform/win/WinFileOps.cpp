/*
 * Copies and moves files so that the destination name appears only once its content is complete. A
 * copy is written to a temporary name beside the destination and then linked or renamed into
 * place. A move is a plain rename, and falls back on that copy when the two paths lie on different
 * file systems.
 */
#include "platform/win/WinFileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// An open descriptor, closed on every path.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool CopyBytes(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as failure, since retrying it could loop forever.
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace

BOOL CopyFileA(const char* source, const char* destination, BOOL failIfExists) {
  Fd in(::open(source, O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
  struct stat existing;
  // Spares a useless copy. A destination created after this test is still caught by link() below.
  if (failIfExists && ::lstat(destination, &existing) == 0) return FALSE;

  // Beside the destination, so both names share a file system, which link() and rename() need.
  const std::string tmp = std::string(destination) + ".~cp" + std::to_string(::getpid());
  bool ok;
  {
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.fd < 0) return FALSE;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // The times are set after the last write, which would itself change the modification time.
    ok = CopyBytes(in.fd, out.fd) && ::futimens(out.fd, times) == 0;
  }
  if (ok) {
    // link() fails on an existing name, rename() replaces it: each rule as asked.
    ok = failIfExists ? ::link(tmp.c_str(), destination) == 0
                      : ::rename(tmp.c_str(), destination) == 0;
  }
  ::unlink(tmp.c_str());
  return ok ? TRUE : FALSE;
}

BOOL MoveFileA(const char* source, const char* destination) {
  if (::renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0) return TRUE;
  if (errno != EXDEV) return FALSE;
  struct stat st;
  // A folder or a symbolic link is not carried across file systems.
  if (::lstat(source, &st) != 0 || !S_ISREG(st.st_mode)) return FALSE;
  if (!CopyFileA(source, destination, TRUE)) return FALSE;
  return ::unlink(source) == 0 ? TRUE : FALSE;
}
