// Short-lived worker base of the C-family: the body waits on the stop event between cycles.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/win/WinEvent.h"

class CThreadBase {
 public:
  using Callback = uint32_t (*)(void* context);

  CThreadBase() = default;
  CThreadBase(const CThreadBase&) = delete;
  CThreadBase& operator=(const CThreadBase&) = delete;
  // Stops and joins a thread its owner left running.
  virtual ~CThreadBase();

  // Refused while a thread exists (until StopThread, even when the body already returned).
  // A null callback makes Run the body.
  bool StartThread(Callback callback, void* context);
  // Sets the stop event and joins the thread; a body that does not end within `ms` gets one
  // level-2 log line and is waited for, never ended by force. False when no thread exists.
  bool StopThread(uint32_t ms);
  bool WaitForStop(uint32_t ms) const { return m_stop.Wait(ms); }
  bool IsRunning() const { return m_thread.joinable(); }
  uint32_t GetThreadId() const { return m_threadId; }
  uint32_t GetExitCode() const { return m_exitCode; }

 protected:
  virtual uint32_t Run() { return 0; }

 private:
  static void ThreadProc(CThreadBase* self);

  std::thread m_thread;
  std::atomic<uint32_t> m_threadId{0};
  std::atomic<uint32_t> m_exitCode{0};
  WinEvent m_stop;
  WinEvent m_exit;
  Callback m_callback = nullptr;
  void* m_context = nullptr;
};
