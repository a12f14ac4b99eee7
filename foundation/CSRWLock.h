// Slim reader/writer lock (not recursive) with a locked-by id, and its scoped holders.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

// The id is separate from the lock itself: the plain lock and unlock calls leave it alone, and the
// holders that take an id set and clear it.
class CSRWLock {
 public:
  CSRWLock() = default;
  CSRWLock(const CSRWLock&) = delete;
  CSRWLock& operator=(const CSRWLock&) = delete;
  virtual ~CSRWLock() { m_lockedBy = 0; }

  void LockShared() { m_lock.lock_shared(); }
  void UnlockShared() { m_lock.unlock_shared(); }
  void LockExclusive() { m_lock.lock(); }
  void UnlockExclusive() { m_lock.unlock(); }
  // As CMutexLock::TryLockFor.
  bool TryLockSharedFor(uint32_t seconds) { return TryLockSharedForMs(seconds * 1000u); }
  bool TryLockExclusiveFor(uint32_t seconds) { return TryLockExclusiveForMs(seconds * 1000u); }
  bool TryLockSharedForMs(uint32_t ms);
  bool TryLockExclusiveForMs(uint32_t ms);

  int32_t GetLockedBy() const { return m_lockedBy; }
  void SetLockedBy(int32_t id) { m_lockedBy = id; }

 private:
  std::shared_mutex m_lock;
  // Atomic because a waiter reads it for its log line without holding the lock.
  std::atomic<int32_t> m_lockedBy{0};
};

// Borrows the lock, which must outlive the holder. Derived constructors acquire and Unlock
// releases; a copy would release the same lock twice.
class CAutoSRWLockBase {
 public:
  CAutoSRWLockBase(const CAutoSRWLockBase&) = delete;
  CAutoSRWLockBase& operator=(const CAutoSRWLockBase&) = delete;
  virtual ~CAutoSRWLockBase() = default;
  virtual void Unlock() = 0;

 protected:
  explicit CAutoSRWLockBase(CSRWLock* lock) : m_lock(lock) {}
  CSRWLock* m_lock;
  // Set to 1 only after the lock was acquired and back to 0 in Unlock, so a second Unlock does
  // nothing.
  int32_t m_held = 0;
};

class CReadAutoLock : public CAutoSRWLockBase {
 public:
  explicit CReadAutoLock(CSRWLock* lock);
  // Timed: waits in spans without giving up, logging once when the first span ends.
  CReadAutoLock(CSRWLock* lock, int32_t id);
  // The base destructor could not reach this override any more, so each derived class releases in
  // its own.
  ~CReadAutoLock() override { CReadAutoLock::Unlock(); }
  void Unlock() override;
};

class CWriteAutoLock : public CAutoSRWLockBase {
 public:
  explicit CWriteAutoLock(CSRWLock* lock);
  CWriteAutoLock(CSRWLock* lock, int32_t id);
  ~CWriteAutoLock() override { CWriteAutoLock::Unlock(); }
  void Unlock() override;
};
