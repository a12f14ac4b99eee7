/*
 * Guards one flag with a mutex and a condition variable. Wait tests the flag under the mutex that
 * Set and Reset take, so a Set just before the sleep is not lost.
 */
#include "foundation/xEvent.h"

#include <chrono>

#include "platform/win/WinTypes.h"

void xEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
  }
  m_cond.notify_all();
}

void xEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

bool xEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_set;
}

bool xEvent::Wait(uint32_t ms) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The limitless wait has its own branch because INFINITE is a marker, not a number of
  // milliseconds. In both branches the predicate sends a spurious wake-up back to waiting.
  if (ms == INFINITE) {
    m_cond.wait(lock, [this] { return m_set; });
    return true;
  }
  return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_set; });
}
