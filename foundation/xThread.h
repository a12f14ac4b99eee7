// Long-running worker base of the x-family: the body polls IsTerminated and sleeps with SleepMs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/win/WinEvent.h"
#include "foundation/xObject.h"

class xThread : public xObject {
 public:
  using Callback = void (*)(xThread* thread, void* context);

  xThread();
  xThread(const xThread&) = delete;
  xThread& operator=(const xThread&) = delete;
  // Stops and joins a thread that still runs. Derived classes whose body uses their own
  // members stop it in their own destructor first.
  ~xThread() override;

  // Refused (one level-2 log line) while a thread of this object still runs.
  void Start();
  void Terminate();
  // Also refreshes the heartbeat.
  bool IsTerminated();
  void SleepMs(uint32_t ms);
  void SleepSeconds(uint32_t seconds);
  // Waits up to `ms` (INFINITE allowed) for the body to end; at once when no thread runs.
  void WaitFor(uint32_t ms);
  void StopAndWait();
  bool IsHung(uint32_t ms) const;
  // No thread is ended by force here: both log one level-2 line, ask the body to end and
  // join it. Kill leaves the object stopped; Restart runs a new thread with the flags it found.
  void Kill(uint32_t exitCode);
  void Restart(uint32_t exitCode);

  void SetCallback(Callback callback, void* context);
  void SetFreeOnTerminate(int32_t flag) { m_freeOnTerminate = flag; }
  int32_t GetFreeOnTerminate() const { return m_freeOnTerminate; }
  uint32_t GetThreadId() const { return m_threadId; }
  // Linux nice value of the thread; only while a thread exists.
  void SetPriority(int priority);
  // Forgets the handle of a thread that has ended (it is joined later).
  void CloseThreadHandle();

 protected:
  virtual void Execute();
  virtual void OnExecuted() {}
  virtual void OnStopped() {}
  virtual int32_t KeepAlive() { return 0; }
  virtual void OnKilled() {}

 private:
  static void ThreadProc(xThread* self);
  void Launch();
  void JoinStopped();

  std::mutex m_handleLock;  // guards m_thread
  std::thread m_thread;
  std::atomic<bool> m_hasHandle{false};
  std::atomic<bool> m_terminated{true};
  std::atomic<bool> m_restarting{false};
  std::atomic<uint32_t> m_threadId{0};
  WinEvent m_stopped{true};
  std::mutex m_wakeLock;
  std::condition_variable m_wake;
  Callback m_callback = nullptr;
  void* m_context = nullptr;
  std::atomic<int64_t> m_heartbeat;
  std::atomic<int32_t> m_freeOnTerminate{0};
};
