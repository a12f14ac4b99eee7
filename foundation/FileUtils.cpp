/*
 * Wraps POSIX calls that test, size, list, copy and delete files and folders. The tree functions
 * read a folder through a DirHandle, which closes itself on return, and use lstat so that a link
 * is seen as a link. Copying and deleting pass over entries they cannot examine, so their true
 * means that the top folder could be read, not that each entry was handled. DeleteOldestFiles
 * relies on the order that ListFilesByTime builds.
 */
#include "foundation/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "foundation/CreateDirTree.h"
#include "foundation/ProcessUtils.h"
#include "platform/win/DriveMap.h"
#include "platform/win/WinFileOps.h"
#include "platform/win/WinTime.h"

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

DirHandle OpenDir(const std::string& path) {
  return DirHandle(::opendir(path.c_str()), ::closedir);
}

tm LocalTime(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  return local;
}

// MS-DOS stamps start in 1980; older times count as its first second.
void ToDosDateTime(time_t t, WORD* date, WORD* time) {
  // Year, month and day are packed from high to low bits, as are hour, minute and half seconds, so
  // comparing the numbers compares the times. 2024-03-05 10:20:31 gives date 22629 and time 21135.
  tm l = LocalTime(t);
  if (l.tm_year < 80) {
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  *date = static_cast<WORD>(((l.tm_year - 80) << 9) | ((l.tm_mon + 1) << 5) | l.tm_mday);
  *time = static_cast<WORD>((l.tm_hour << 11) | (l.tm_min << 5) | (l.tm_sec / 2));
}

}  // namespace

// True for folders too; a link whose target is missing counts as absent.
bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool CanCreateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool CreateFileOfSize(const std::string& path, int32_t size) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The open above has already created or emptied the file, even when a negative size then gives
  // false.
  bool ok = size >= 0 && ::ftruncate(fd, size) == 0;
  ::close(fd);
  return ok;
}

bool GetFileWriteTime(const std::string& path, SYSTEMTIME* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  tm l = LocalTime(st.st_mtim.tv_sec);
  TmToSystemTime(l, st.st_mtim.tv_nsec, out);
  return true;
}

uint64_t GetFileSizeByName(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  uint64_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  ::close(fd);
  return size;
}

bool DeleteDirTree(const std::string& path) {
  DirHandle dir = OpenDir(path);
  if (!dir) return false;
  while (dirent* d = ::readdir(dir.get())) {
    // This also passes over "." and "..", which would otherwise lead the recursion back into this
    // folder or its parent.
    if (d->d_name[0] == '.') continue;
    const std::string entry = Join(path, d->d_name);
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      DeleteDirTree(entry);
    else
      ::unlink(entry.c_str());  // a link goes, never what it points to
  }
  dir.reset();
  ::rmdir(path.c_str());
  return true;
}

bool CopyDirTree(const std::string& destination, const std::string& source) {
  DirHandle dir = OpenDir(source);
  if (!dir) return false;
  CreateDirTree(destination.c_str());
  while (dirent* d = ::readdir(dir.get())) {
    const std::string name = d->d_name;
    // Unlike DeleteDirTree, other names beginning with "." are handled here.
    if (name == "." || name == "..") continue;
    const std::string from = Join(source, name), to = Join(destination, name);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      CopyDirTree(to, from);
    else
      CopyFileA(from.c_str(), to.c_str(), FALSE);  // a link to a folder copies nothing
  }
  return true;
}

void ListFilesByTime(const std::string& folder, std::list<FileRecord>& files, uint64_t& total) {
  total = 0;
  DirHandle dir = OpenDir(folder);
  if (!dir) return;
  while (dirent* d = ::readdir(dir.get())) {
    FileRecord rec;
    rec.path = Join(folder, d->d_name);
    struct stat st;
    if (::lstat(rec.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    rec.size = GetFileSizeByName(rec.path);
    ToDosDateTime(st.st_mtim.tv_sec, &rec.dosDate, &rec.dosTime);
    // Insertion into a list kept in order: the new record goes in front of the first later one,
    // and the <= moves it behind equal stamps. Only total is reset on entry, so records already in
    // files stay.
    auto later = files.begin();
    while (later != files.end() &&
           (later->dosDate < rec.dosDate ||
            (later->dosDate == rec.dosDate && later->dosTime <= rec.dosTime)))
      ++later;
    total += rec.size;
    files.insert(later, std::move(rec));
  }
}

void DeleteOldestFiles(const std::string& folder, uint32_t megabytes) {
  std::list<FileRecord> files;
  uint64_t total = 0;
  ListFilesByTime(folder, files, total);
  // Widened before multiplying, since 4096 megabytes would no longer fit in 32 bits.
  const uint64_t limit = static_cast<uint64_t>(megabytes) * 1048576;
  for (const FileRecord& f : files) {
    // A total equal to the limit still costs one more file, and with megabytes = 0 the loop tries
    // them all.
    if (total < limit) break;
    // A file that cannot be removed still counts, so the next oldest is tried in its place.
    if (::unlink(f.path.c_str()) == 0) total -= f.size;
  }
}

namespace {

bool ClimbsOut(const std::string& relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string::npos) end = relative.size();
    // Compares whole segments: "a/../b" is caught, while "a..b" is an ordinary name.
    if (relative.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool PrepareWritableDir(char drive, const std::string& folder, std::string& path) {
  if (!path.empty()) {
    CreateDirTree(path.c_str());
    // Plain concatenation, which is why path must end in "/": "/data/logs" would put the probe
    // into "/data".
    std::string probe = path + "~tm_p~";
    // O_EXCL makes the open fail on an existing name, so the unlink below removes only a file
    // created here.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return ::unlink(probe.c_str()) == 0;
    }
  }
  std::string root = GetDriveFolder(drive);
  // Checked before path is assigned, so a refusal here leaves the caller's path unchanged.
  if (root.empty() || folder.empty() || folder[0] == '/' || ClimbsOut(folder)) return false;
  path = root + folder;
  if (path.back() != '/') path += '/';
  return CreateDirTree(path.c_str());
}

bool GetFileVersion(const std::string&, std::string&) { return false; }

bool GetOwnFileVersion(std::string& out) {
  std::string self;
  // Gives false even when the executable's path is found, because GetFileVersion does.
  return GetProcessExePath(static_cast<DWORD>(::getpid()), self) && GetFileVersion(self, out);
}
