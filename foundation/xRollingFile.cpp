/*
 * Appends bytes to one log file through a raw descriptor, with m_fd at -1 whenever none is open.
 * Open closes the previous file first, so one object can move from file to file.
 */
#include "foundation/xRollingFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool xRollingFile::Open(const std::string& path, bool truncate) {
  Close();
  m_path = path;
  // O_APPEND: several processes of one program may share a file opened in the same second.
  m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0),
                0644);
  return m_fd >= 0;
}

void xRollingFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

int64_t xRollingFile::GetSize() const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool xRollingFile::Write(const void* data, size_t size) {
  if (m_fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::write(m_fd, p + done, size - done);
    // A signal before any byte was written only means trying again.
    if (w < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying it could loop forever.
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}
