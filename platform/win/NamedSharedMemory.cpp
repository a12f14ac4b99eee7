/*
 * Backs each named area with a POSIX shared memory object: a 64-byte header, then the caller's
 * bytes. Create and Open derive the same object name from the same text, map the whole object and
 * close the descriptor at once, so the mapping alone keeps the object reachable. Create fills the
 * header and sets its ready word last; Open maps first and keeps the mapping only if the header
 * fields agree and the creator still runs. Close unmaps, and on the creator's side also clears the
 * name.
 */
#include "platform/win/NamedSharedMemory.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMagic = 0x4E4C5348;  // "NLSH"
constexpr size_t kHeaderSize = 64;       // keeps the caller's area cache-line aligned
constexpr size_t kReadableChars = 96;

struct Header {
  uint32_t magic;
  // Fresh objects are zero-filled, so 0 means the header is not complete. The sequentially
  // consistent store and load let an opener that reads 1 also see the fields written before it.
  std::atomic<uint32_t> ready;  // set last by the creator
  int32_t creatorPid;
  uint32_t reserved;
  uint64_t creatorStart;  // start time of the creator, to tell a reused pid apart
  uint64_t areaSize;
};
static_assert(sizeof(Header) <= kHeaderSize, "header size");

// Start time of a process (clock ticks after boot), 0 when it does not run (zombies count
// as ended).
uint64_t ProcessStartTime(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = fopen(path, "re");
  if (f == nullptr) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  const char* p = strrchr(buf, ')');
  if (p == nullptr) return 0;
  char state = 0;
  unsigned long long start = 0;
  // Fields after the name: 3 state ... 22 starttime.
  if (sscanf(p + 1,
             " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
             &state, &start) != 2) {
    return 0;
  }
  if (state == 'Z' || state == 'X') return 0;
  return start;
}

bool CreatorRuns(const Header* h) {
  // An ended creator yields 0 and a reused pid yields a different start time, so neither matches a
  // recorded non-zero start.
  return h->creatorPid > 0 && ProcessStartTime(h->creatorPid) == h->creatorStart;
}

bool OwnedByUs(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & 0777) == 0600;
}

uint64_t Fnv1a64(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    // The loop variable is unsigned, so bytes above 127 enter the hash without sign extension and
    // every process computes the same value.
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Removes a left-over object under the name when its creator no longer runs; false when the
// name is still in use or cannot be cleared.
bool RemoveStale(const std::string& objectName) {
  int fd = shm_open(objectName.c_str(), O_RDONLY | O_CLOEXEC, 0);
  // No object under the name means it is already free, which lets the caller try to create it
  // again.
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  bool stale = false;
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) {
    stale = true;
    if (static_cast<size_t>(st.st_size) >= kHeaderSize) {
      void* p = mmap(nullptr, kHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        const Header* h = static_cast<const Header*>(p);
        if (h->magic == kMagic && h->ready.load() != 0 && CreatorRuns(h)) stale = false;
        munmap(p, kHeaderSize);
      }
    }
  }
  close(fd);
  // ENOENT from the unlink means that another process removed the name first, which serves the
  // caller just as well.
  return stale && (shm_unlink(objectName.c_str()) == 0 || errno == ENOENT);
}

}  // namespace

// For user 1000 the name "Local\123-file.h264" becomes "/nolt.1000.Local_123-file.h264." plus 16
// hex digits. The hash covers the original text, so names that differ only in replaced or cut
// characters still get different tails.
std::string NamedSharedMemory::MakeObjectName(const std::string& name) {
  std::string readable;
  for (size_t i = 0; i < name.size() && readable.size() < kReadableChars; ++i) {
    char c = name[i];
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.';
    readable += keep ? c : '_';
  }
  char tail[64];
  snprintf(tail, sizeof tail, ".%016" PRIx64, Fnv1a64(name));
  return "/nolt." + std::to_string(geteuid()) + "." + readable + tail;
}

// The total must be at least kHeaderSize, or the area size would wrap around; both callers see to
// that. On failure no member changes.
bool NamedSharedMemory::Map(int fd, size_t total, bool writable) {
  int prot = PROT_READ | (writable ? PROT_WRITE : 0);
  void* p = mmap(nullptr, total, prot, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  m_base = p;
  m_total = total;
  m_area = static_cast<char*>(p) + kHeaderSize;
  m_areaSize = total - kHeaderSize;
  return true;
}

void NamedSharedMemory::Unmap() {
  if (m_base != nullptr) munmap(m_base, m_total);
  m_base = nullptr;
  m_area = nullptr;
  m_total = m_areaSize = 0;
}

bool NamedSharedMemory::Create(const std::string& name, size_t size) {
  if (IsOpen()) return false;
  const std::string objectName = MakeObjectName(name);
  int fd = -1;
  // O_EXCL lets only one process create the object. The first attempt may meet a left-over and
  // remove it, and the second then creates; if the name is taken again by then, the call gives up.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || !RemoveStale(objectName))) return false;
  }
  if (fd < 0) return false;
  struct stat st;
  // The umask may have taken bits from the mode given to shm_open, and Open insists on exactly
  // 0600. The object must get its length before it is mapped and touched, since access beyond its
  // end raises SIGBUS.
  bool ok = fchmod(fd, 0600) == 0 && ftruncate(fd, static_cast<off_t>(kHeaderSize + size)) == 0 &&
            fstat(fd, &st) == 0 && Map(fd, kHeaderSize + size, true);
  close(fd);
  if (!ok) {
    shm_unlink(objectName.c_str());
    return false;
  }
  Header* h = static_cast<Header*>(m_base);
  h->magic = kMagic;
  h->creatorPid = static_cast<int32_t>(getpid());
  h->creatorStart = ProcessStartTime(getpid());
  h->areaSize = size;
  h->ready.store(1);
  m_creator = true;
  m_objectName = objectName;
  // Close compares these two numbers to recognise this very object under the name.
  m_dev = st.st_dev;
  m_ino = st.st_ino;
  return true;
}

bool NamedSharedMemory::Open(const std::string& name, size_t minSize) {
  if (IsOpen()) return false;
  const std::string objectName = MakeObjectName(name);
  int fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && OwnedByUs(st) &&
            static_cast<size_t>(st.st_size) >= kHeaderSize + minSize &&
            Map(fd, static_cast<size_t>(st.st_size), true);
  close(fd);
  if (!ok) return false;
  const Header* h = static_cast<const Header*>(m_base);
  // The recorded size must match the mapped one: an object of 1064 bytes leaves an area of 1000,
  // and the header must say 1000.
  if (h->magic != kMagic || h->ready.load() == 0 || h->areaSize != m_areaSize || !CreatorRuns(h)) {
    Unmap();
    return false;
  }
  m_creator = false;
  m_objectName = objectName;
  return true;
}

pid_t NamedSharedMemory::CreatorPid() const {
  return IsOpen() ? static_cast<const Header*>(m_base)->creatorPid : 0;
}

void NamedSharedMemory::Close() {
  if (!IsOpen()) return;
  // Unmap leaves the creator flag, name, device and inode alone, as the removal below still needs
  // them.
  Unmap();
  if (m_creator) {
    // Remove the name only while it still names our object, never a later run's.
    int fd = shm_open(m_objectName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino) {
        shm_unlink(m_objectName.c_str());
      }
      close(fd);
    }
  }
  m_creator = false;
  m_objectName.clear();
}
