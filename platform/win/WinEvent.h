// In-process manual-reset event whose handle a wait can include with processes and the
// events of shared memory.
#pragma once

#include "platform/win/WaitHandle.h"
#include "platform/win/WinTypes.h"

// Wraps an eventfd: readable while set.
class WinEvent {
 public:
  explicit WinEvent(bool initialState = false);
  ~WinEvent();
  WinEvent(const WinEvent&) = delete;
  WinEvent& operator=(const WinEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event is set within ms (INFINITE for no limit); a set event stays set.
  bool Wait(DWORD ms) const;
  WaitHandle GetWaitHandle() const { return m_fd; }

 private:
  int m_fd;
};
