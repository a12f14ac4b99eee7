#include "platform/win/WinEvent.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/eventfd.h>
#include <unistd.h>

WinEvent::WinEvent(bool initialState)
    : m_fd(::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without its descriptor the event could neither be set nor waited for.
  if (m_fd < 0) std::abort();
}

WinEvent::~WinEvent() { ::close(m_fd); }

void WinEvent::Set() {
  uint64_t one = 1;
  // EAGAIN only when the counter is near overflow, which still leaves it set.
  while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WinEvent::Reset() {
  uint64_t count;
  while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool WinEvent::IsSet() const { return IsWaitHandleSignalled(m_fd); }

bool WinEvent::Wait(DWORD ms) const { return WaitForHandles(&m_fd, 1, ms) == WAIT_OBJECT_0; }
