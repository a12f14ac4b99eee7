/*
 * Answers which of several descriptors is signalled, at once or within a time limit, by running
 * poll() over them. The public waits share one polling helper and differ in how they translate its
 * index, -1 or -2.
 */
#include "platform/win/WaitHandle.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "platform/win/WinPidfd.h"
#include "platform/win/WinTypes.h"

namespace {

// poll() over the handles; index of the first signalled one or -1 (-2 on a failed poll).
int PollHandles(const WaitHandle* handles, size_t count, int timeoutMs) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) fds[i] = pollfd{handles[i], POLLIN, 0};
  int rc;
  do {
    rc = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -2;
  for (size_t i = 0; i < count; ++i) {
    // Any event bit counts, not just POLLIN: a closed descriptor yields POLLNVAL and so reads as
    // signalled.
    if (fds[i].revents != 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int FirstSignalledHandle(const WaitHandle* handles, size_t count) {
  if (count == 0) return -1;
  int index = PollHandles(handles, count, 0);
  // A failed poll is reported as the first handle being signalled, so a caller does not go on
  // waiting.
  return index == -2 ? 0 : index;
}

bool IsWaitHandleSignalled(WaitHandle handle) {
  return FirstSignalledHandle(&handle, 1) == 0;
}

unsigned WaitForHandles(const WaitHandle* handles, size_t count, unsigned ms) {
  // INFINITE must be tested before the clamp, which would otherwise turn it into a finite wait of
  // 0x7FFFFFFF ms.
  int timeout = ms == INFINITE ? -1 : static_cast<int>(ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : ms);
  int index = PollHandles(handles, count, timeout);
  if (index == -2) return WAIT_FAILED;
  if (index == -1) return WAIT_TIMEOUT;
  return WAIT_OBJECT_0 + static_cast<unsigned>(index);
}

WaitHandle OpenProcessWaitHandle(int pid) {
  if (pid <= 0) return kInvalidWaitHandle;
  int fd = pidfd_open(pid, 0);
  return fd < 0 ? kInvalidWaitHandle : fd;
}

void CloseWaitHandle(WaitHandle handle) {
  if (handle >= 0) ::close(handle);
}
