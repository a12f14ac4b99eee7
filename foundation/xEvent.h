// Manual-reset event inside one process: once set it stays set for every waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class xEvent {
 public:
  explicit xEvent(bool initiallySet = false) : m_set(initiallySet) {}
  xEvent(const xEvent&) = delete;
  xEvent& operator=(const xEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to `ms` (INFINITE: no limit); true when the event is set.
  bool Wait(uint32_t ms) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cond;
  bool m_set;
};
