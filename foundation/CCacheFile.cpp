/*
 * Wraps a POSIX file descriptor in a base class with a writer and a reader on top. Opening stores
 * the path and then opens it through one shared helper, and m_fd stays at -1 while no file is
 * open. The methods lock the object and call each other under that lock, which works because it is
 * recursive. A transfer of fewer bytes than asked for is a success, so callers must look at the
 * count.
 */
#include "foundation/CCacheFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/xTextConvert.h"

CCacheFile::~CCacheFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CCacheFile::Open(const std::wstring& path) {
  CacheLockHolder hold(&m_lock);
  m_path = path;
  return true;
}

// An open file is kept and reported as success, whatever the flags. O_CLOEXEC keeps the descriptor
// from passing to programs started with exec.
bool CCacheFile::OpenFile(int flags) {
  CacheLockHolder hold(&m_lock);
  if (m_fd < 0 && !m_path.empty()) {
    std::string native = xWideToUtf8(m_path);
    if (!native.empty()) m_fd = ::open(native.c_str(), flags | O_CLOEXEC, 0644);
  }
  return m_fd >= 0;
}

bool CCacheFile::IsOpen() {
  CacheLockHolder hold(&m_lock);
  return m_fd >= 0;
}

bool CCacheFile::Close() {
  CacheLockHolder hold(&m_lock);
  if (m_fd < 0) return false;
  ::close(m_fd);
  m_fd = -1;
  return true;
}

bool CCacheFile::Seek(int64_t offset, DWORD moveMethod) {
  CacheLockHolder hold(&m_lock);
  int whence = moveMethod == FILE_CURRENT ? SEEK_CUR : moveMethod == FILE_END ? SEEK_END : SEEK_SET;
  return m_fd >= 0 && ::lseek(m_fd, offset, whence) >= 0;
}

bool CCacheFile::Tell(uint64_t* position) {
  CacheLockHolder hold(&m_lock);
  if (m_fd < 0) return false;
  // A move by 0 from the current position returns the pointer without changing it.
  off_t at = ::lseek(m_fd, 0, SEEK_CUR);
  if (at < 0) return false;
  if (position != nullptr) *position = static_cast<uint64_t>(at);
  return true;
}

// Asks the file itself, so bytes still waiting in a derived writer's buffer are not included.
bool CCacheFile::GetSize(uint64_t* size) {
  CacheLockHolder hold(&m_lock);
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return false;
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::wstring CCacheFile::GetPath() {
  CacheLockHolder hold(&m_lock);
  return m_path;
}

bool CCacheFileWriter::Open(const std::wstring& path) {
  CacheLockHolder hold(&m_lock);
  CCacheFile::Open(path);
  if (m_fd >= 0) return true;  // stays open where it is
  if (!OpenFile(O_WRONLY | O_CREAT)) return false;
  // The file is opened without O_APPEND, so the pointer starts at 0 and writing there would
  // overwrite existing contents.
  if (::lseek(m_fd, 0, SEEK_END) < 0) CCacheFile::Close();
  return m_fd >= 0;
}

bool CCacheFileWriter::Close() {
  CacheLockHolder hold(&m_lock);
  if (m_fd < 0) return false;
  // Virtual, so a buffered writer empties its buffer here while the descriptor is still open. The
  // outcome does not change the return value.
  Flush();
  return CCacheFile::Close();
}

bool CCacheFileWriter::Write(const void* data, uint32_t count, uint32_t* written) {
  CacheLockHolder hold(&m_lock);
  if (written != nullptr) *written = 0;
  if (m_fd < 0) return false;
  ssize_t n;
  do {
    n = ::write(m_fd, data, count);
  } while (n < 0 && errno == EINTR);
  // A result of 0 counts as failure, so a write of zero bytes returns false.
  if (n <= 0) return false;
  if (written != nullptr) *written = static_cast<uint32_t>(n);
  return true;
}

bool CCacheFileWriter::Flush() {
  CacheLockHolder hold(&m_lock);
  return m_fd >= 0 && ::fdatasync(m_fd) == 0;
}

bool CCacheFileWriter::Truncate(uint64_t position) {
  CacheLockHolder hold(&m_lock);
  // ftruncate does not move the pointer. Left beyond the new end, it would make the next write
  // leave a gap of zeros.
  return Seek(static_cast<int64_t>(position), FILE_BEGIN) &&
         ::ftruncate(m_fd, static_cast<off_t>(position)) == 0;
}

bool CCacheFileReader::Open(const std::wstring& path) {
  CacheLockHolder hold(&m_lock);
  CCacheFile::Open(path);
  return OpenFile(O_RDONLY);
}

bool CCacheFileReader::Read(void* buffer, uint32_t count, uint32_t* read) {
  CacheLockHolder hold(&m_lock);
  if (read != nullptr) *read = 0;
  if (m_fd < 0) return false;
  ssize_t n;
  do {
    n = ::read(m_fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  // End of file and a read error look the same to the caller: false with a count of 0.
  if (n <= 0) return false;
  if (read != nullptr) *read = static_cast<uint32_t>(n);
  return true;
}
