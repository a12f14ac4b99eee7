// Recursive lock of the C-family with a locked-by id, and its scoped holder.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class CMutexLock {
 public:
  CMutexLock() = default;
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;
  virtual ~CMutexLock() = default;

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  // Tries once a second; false once `seconds` have passed (0: one attempt of about a second).
  bool TryLockFor(uint32_t seconds);
  int32_t GetLockedBy() const { return m_lockedBy; }
  void SetLockedBy(int32_t id) { m_lockedBy = id; }

  // Length of one wait span of the timed holders, 60 s; tests shorten it.
  static void SetHolderSpanMs(uint32_t ms);
  static uint32_t GetHolderSpanMs();

 private:
  friend bool TryLockPolling(CMutexLock& lock, uint32_t ms);
  std::recursive_mutex m_mutex;
  std::atomic<int32_t> m_lockedBy{0};
};

class CAutoLock {
 public:
  CAutoLock() = default;
  explicit CAutoLock(CMutexLock* mutex);
  // Timed: waits in spans without giving up, logging once when the first span ends.
  CAutoLock(CMutexLock* mutex, const char* info);
  CAutoLock(CMutexLock* mutex, int32_t id);
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;
  virtual ~CAutoLock() { Unlock(); }

  void Unlock();

 private:
  CMutexLock* m_mutex = nullptr;
  int32_t m_held = 0;
};
