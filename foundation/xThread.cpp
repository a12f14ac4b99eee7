/*
 * Runs a callback on a thread that is stopped by request, not by force. Start launches ThreadProc,
 * which executes the body, signals m_stopped and finally clears m_hasHandle. Terminate sets a flag
 * that the body must poll through IsTerminated or SleepMs; the same polling renews the heartbeat
 * that IsHung measures. m_handleLock guards the std::thread object, m_wakeLock the flag against a
 * missed wake-up.
 */
#include "foundation/xThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "foundation/CFileLogger.h"
#include "foundation/xTick.h"
#include "platform/win/WinTypes.h"

namespace {
constexpr int kSleepStepMs = 20;
}

xThread::xThread() : m_heartbeat(xGetTickCount64()) {}

xThread::~xThread() {
  std::lock_guard<std::mutex> lock(m_handleLock);
  // Destroying a joinable std::thread ends the program, so it is detached or joined here.
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();  // free-on-terminate: the thread deletes its own object
    return;
  }
  Terminate();
  m_thread.join();
}

void xThread::Start() {
  std::lock_guard<std::mutex> lock(m_handleLock);
  if (m_hasHandle) {
    GetFileLogger()->WriteLog(2, "xThread::Start, thread %u still runs, start refused",
                              m_threadId.load());
    return;
  }
  if (m_thread.joinable()) m_thread.join();  // an earlier run, past its last use of the object
  m_stopped.Reset();
  m_terminated = false;
  m_threadId = 0;
  Launch();
}

// Caller holds m_handleLock and has joined any earlier thread.
void xThread::Launch() {
  // Set before the thread exists: a short run could otherwise clear the flag first and have it set
  // again afterwards.
  m_hasHandle = true;
  m_heartbeat = xGetTickCount64();
  try {
    m_thread = std::thread(&xThread::ThreadProc, this);
  } catch (const std::system_error& e) {
    m_hasHandle = false;
    m_terminated = true;
    // Nobody will run to signal this, so waiters are released here.
    m_stopped.Set();
    GetFileLogger()->WriteLog(2, "xThread::Start, thread not created: %s", e.what());
  }
}

void xThread::ThreadProc(xThread* self) {
  self->m_threadId = static_cast<uint32_t>(gettid());
  self->Execute();
  self->m_terminated = true;
  self->OnExecuted();
  self->m_stopped.Set();
  self->OnStopped();
  // Decided while the object is still certain to exist. During Restart the object must survive,
  // because Restart joins this thread and launches the next one on it.
  const bool freeSelf =
      !self->m_restarting && self->KeepAlive() == 0 && self->m_freeOnTerminate != 0;
  self->m_threadId = 0;
  // Last touch of the object unless it frees itself: owners may destroy it from here on.
  self->m_hasHandle.store(false, std::memory_order_release);
  if (freeSelf) delete self;
}

void xThread::Execute() {
  if (m_callback) m_callback(this, m_context);
}

void xThread::Terminate() {
  {
    // Under this lock the flag cannot change between a sleeper's test and its wait, which would
    // lose the notification.
    std::lock_guard<std::mutex> lock(m_wakeLock);
    m_terminated = true;
  }
  m_wake.notify_all();
}

bool xThread::IsTerminated() {
  m_heartbeat = xGetTickCount64();
  return m_terminated;
}

void xThread::SleepMs(uint32_t ms) {
  const int64_t start = xGetTickCount64();
  for (;;) {
    if (IsTerminated()) return;
    {
      std::unique_lock<std::mutex> lock(m_wakeLock);
      // Short steps return to IsTerminated and keep the heartbeat fresh, so a long sleep does not
      // look hung. Time is checked after a step: 50 ms ends at about 60.
      m_wake.wait_for(lock, std::chrono::milliseconds(kSleepStepMs),
                      [this] { return m_terminated.load(); });
    }
    if (xIsTickElapsed(start, static_cast<int64_t>(ms))) return;
  }
}

void xThread::SleepSeconds(uint32_t seconds) { SleepMs(seconds * 1000); }

void xThread::JoinStopped() {
  if (m_freeOnTerminate) {  // the thread may be deleting the object: touch nothing more
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  std::lock_guard<std::mutex> lock(m_handleLock);
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void xThread::WaitFor(uint32_t ms) {
  if (!m_hasHandle) return;
  // On a timeout the thread is left running and unjoined.
  if (m_stopped.Wait(ms)) JoinStopped();
}

void xThread::StopAndWait() {
  Terminate();
  WaitFor(INFINITE);
}

bool xThread::IsHung(uint32_t ms) const {
  return xGetTickCount64() - m_heartbeat > static_cast<int64_t>(ms);
}

// The exit code is just logged. The wait has no limit, so the body has to notice the request;
// called from the thread itself, this sets the flag and returns.
void xThread::Kill(uint32_t exitCode) {
  if (!m_hasHandle) return;
  GetFileLogger()->WriteLog(2, "xThread::Kill, thread %u (exit code %u) asked to end, joining it",
                            m_threadId.load(), exitCode);
  Terminate();
  if (m_threadId == static_cast<uint32_t>(gettid())) return;
  m_stopped.Wait(INFINITE);
  JoinStopped();
  OnKilled();
}

void xThread::Restart(uint32_t exitCode) {
  GetFileLogger()->WriteLog(2, "xThread::Restart, thread %u (exit code %u) asked to end, joining it",
                            m_threadId.load(), exitCode);
  // Saved because Terminate and the ending thread change both states; they are put back before
  // Launch so the new run begins with them as found.
  const bool terminated = m_terminated;
  const bool stopped = m_stopped.IsSet();
  std::lock_guard<std::mutex> lock(m_handleLock);
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id()) return;
    m_restarting = true;
    Terminate();
    m_thread.join();
    m_restarting = false;
  }
  OnKilled();
  m_terminated = terminated;
  if (stopped) m_stopped.Set(); else m_stopped.Reset();
  Launch();
}

void xThread::SetCallback(Callback callback, void* context) {
  // Set this before Start, since the running thread reads both fields without a lock.
  m_callback = callback;
  m_context = context;
}

void xThread::SetPriority(int priority) {
  // The id is 0 until ThreadProc has begun, and setpriority would take 0 as the caller. On Linux a
  // thread id affects that thread alone.
  const uint32_t tid = m_threadId;
  if (m_hasHandle && tid != 0) setpriority(PRIO_PROCESS, tid, priority);
}

void xThread::CloseThreadHandle() {
  if (m_hasHandle) return;  // a running thread keeps its handle until it ends
  std::lock_guard<std::mutex> lock(m_handleLock);
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  m_threadId = 0;
}
