/*
 * Queries files with stat and statx and creates folders with mkdir, converting wide paths to
 * narrow ones first. The existence tests and folder creation send paths through Local, which puts
 * relative ones under the program folder. Sizes and times go through StatFile, which leaves a
 * relative path to the current directory. Links are followed, so the answers describe the target.
 */
#include "foundation/xFileQuery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/xApplication.h"
#include "foundation/xPath.h"
#include "foundation/xTextConvert.h"
#include "platform/win/WinTime.h"

namespace {

constexpr int64_t kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01 as a file time

std::string Local(const std::string& path) {
  // An empty path stays empty so that callers can still reject it. Others are joined without
  // adding a separator, so the program folder has to end in one.
  if (path.empty() || path[0] == kPathSepA) return path;
  return xGetApplication().GetFolderA() + path;
}

std::string Local(const std::wstring& path) { return Local(xWideToAnsi(path)); }

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// mkdir that accepts a folder made by someone else meanwhile.
bool MakeDir(const std::string& path, bool shared) {
  if (::mkdir(path.c_str(), 0777) == 0) {
    // The umask narrows the mode given to mkdir: 0777 under umask 022 becomes 0755. The chmod
    // restores it, but only on a folder made by this call.
    if (shared) ::chmod(path.c_str(), 0777);
    return true;
  }
  return errno == EEXIST && IsDir(path);
}

// Creates each missing folder from the top down.
bool MakeTree(const std::string& path, bool shared) {
  if (path.empty()) return false;
  if (IsDir(path)) return true;
  // The search starts at 1 to skip the leading separator. For "/a//b/c" the prefixes are "/a",
  // "/a/" (skipped) and "/a//b"; the whole path is made after the loop.
  for (size_t p = path.find(kPathSepA, 1); p != std::string::npos;
       p = path.find(kPathSepA, p + 1)) {
    std::string prefix = path.substr(0, p);
    if (prefix.back() == kPathSepA) continue;  // doubled separator
    if (!IsDir(prefix) && !MakeDir(prefix, shared)) return false;
  }
  // A path with a trailing separator was already completed by the loop, so the test comes before
  // another mkdir.
  return IsDir(path) || MakeDir(path, shared);
}

bool StatFile(const std::wstring& path, struct statx* sx) {
  std::string p = xWideToAnsi(path);
  if (p.empty()) return false;
  // statx is used because plain stat has no birth time. Folders are refused below, so the size and
  // time queries fail for them.
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, sx) != 0) return false;
  return !S_ISDIR(sx->stx_mode);
}

xDateTime FromStatx(const struct statx_timestamp& ts, bool local, bool dropMs) {
  SYSTEMTIME st = {};
  if (local) {
    // This conversion leaves the milliseconds alone, so they are set separately: 123,456,789 ns
    // gives 123.
    xTimeTToSysTime(ts.tv_sec, &st);
    st.wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
  } else {
    // Counts in 100-ns steps: 1 s and 500,000,000 ns add 10,000,000 + 5,000,000 steps to the
    // epoch, giving 00:00:01.500. Times before 1601 would be negative and are held at 0.
    int64_t ticks = kUnixEpochTicks + ts.tv_sec * 10000000LL + ts.tv_nsec / 100;
    FILETIME ft = UInt64ToFileTime(static_cast<uint64_t>(ticks < 0 ? 0 : ticks));
    FileTimeToSystemTime(&ft, &st);
  }
  if (dropMs) st.wMilliseconds = 0;
  xDateTime v;
  v.SetSysTime(st);
  return v;
}

}  // namespace

bool xFileExists(const std::wstring& path) { return IsFile(Local(path)); }

bool xFileExistsA(const std::string& path) { return IsFile(Local(path)); }

bool xDirExists(const std::wstring& path) {
  if (path.empty()) return false;
  std::string p = xWideToAnsi(path);
  // One trailing separator is dropped, but the root "/" must keep its own or it would become an
  // empty path.
  if (p.size() > 1 && p.back() == kPathSepA) p.pop_back();
  return IsDir(Local(p));
}

bool xCreateDir(const std::wstring& path) {
  std::string p = Local(path);
  return !p.empty() && ::mkdir(p.c_str(), 0777) == 0;
}

bool xCreateDirTree(const std::wstring& path) { return MakeTree(Local(path), false); }

bool xCreateSharedDirTree(const std::wstring& path) {
  std::string p = Local(path);
  if (p.size() > 1 && p.back() == kPathSepA) p.pop_back();
  struct stat st;
  // An entry already there keeps its mode; only folders created below are opened to everybody.
  if (!p.empty() && ::stat(p.c_str(), &st) == 0) return true;  // a file counts as well
  return MakeTree(p, true);
}

std::wstring xGetCommonDataDir(const std::wstring& sub) {
  const char* env = std::getenv("ALLUSERSPROFILE");
  std::wstring dir = xAnsiToWide(env != nullptr && env[0] != '\0' ? env : "/var/lib");
  xAddSlash(dir);
  dir += sub;
  if (!xDirExists(dir) && !xCreateSharedDirTree(dir)) xCreateDirTree(dir);
  xAddSlash(dir);
  return dir;
}

uint32_t xGetFileSize(const std::wstring& path) {
  int64_t size = xGetFileSize64(path);
  // The cast drops the high bits: 4,294,967,301 bytes are reported as 5. A result of 0 can also
  // mean an empty file.
  return size < 0 ? 0 : static_cast<uint32_t>(size);
}

int64_t xGetFileSize64(const std::wstring& path) {
  struct statx sx;
  if (!StatFile(path, &sx)) return -1;
  return static_cast<int64_t>(sx.stx_size);
}

bool xGetFileTimes(const std::wstring& path, xDateTime* creation, xDateTime* lastWrite,
                   xDateTime* lastAccess, bool dropMs) {
  struct statx sx;
  if (!StatFile(path, &sx)) return false;
  if (creation != nullptr) {
    // The mask tells whether the file system supplied a birth time; without that bit the field
    // must not be used.
    const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    *creation = FromStatx(born, false, dropMs);
  }
  if (lastWrite != nullptr) *lastWrite = FromStatx(sx.stx_mtime, false, dropMs);
  if (lastAccess != nullptr) *lastAccess = FromStatx(sx.stx_atime, false, dropMs);
  return true;
}

// Gives local time, unlike xGetFileTimes, so the result can be compared with xDateTime::Now.
// lastWrite must not be null and is untouched on failure.
bool xGetFileWriteTime(const std::wstring& path, xDateTime* lastWrite) {
  struct statx sx;
  if (!StatFile(path, &sx)) return false;
  *lastWrite = FromStatx(sx.stx_mtime, true, false);
  return true;
}
