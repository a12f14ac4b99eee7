/*
 * Takes a shared mutex in shared or exclusive mode for the length of a scope. The holders built
 * with an id poll through the timed try functions, and the id they record on the lock lets a
 * waiter's log line name who has it. The holders built without an id block directly and record
 * nothing. A null lock gives a holder that does nothing.
 */
#include "foundation/CSRWLock.h"

#include "foundation/CFileLogger.h"
#include "foundation/CMutexLock.h"
#include "foundation/TimedLockWait.h"

bool CSRWLock::TryLockSharedForMs(uint32_t ms) {
  return PollLock(ms, [&] { return m_lock.try_lock_shared(); });
}

bool CSRWLock::TryLockExclusiveForMs(uint32_t ms) {
  return PollLock(ms, [&] { return m_lock.try_lock(); });
}

CReadAutoLock::CReadAutoLock(CSRWLock* lock) : CAutoSRWLockBase(lock) {
  if (m_lock) {
    m_lock->LockShared();
    m_held = 1;
  }
}

CReadAutoLock::CReadAutoLock(CSRWLock* lock, int32_t id) : CAutoSRWLockBase(lock) {
  if (!m_lock) return;
  WaitInSpans(
      CMutexLock::GetHolderSpanMs(), [&](uint32_t ms) { return m_lock->TryLockSharedForMs(ms); },
      [&] {
        GetFileLogger()->WriteLog(
            2, "CReadAutoLock::CReadAutoLock, dead or timeout lock found, locked by=%d",
            m_lock->GetLockedBy());
      });
  m_lock->SetLockedBy(id);
  m_held = 1;
}

void CReadAutoLock::Unlock() {
  if (m_held && m_lock) {
    // The id is cleared while the lock is still held; after the release the next holder may
    // already have written its own.
    m_lock->SetLockedBy(0);
    m_lock->UnlockShared();
    m_lock = nullptr;
  }
  m_held = 0;
}

CWriteAutoLock::CWriteAutoLock(CSRWLock* lock) : CAutoSRWLockBase(lock) {
  if (m_lock) {
    m_lock->LockExclusive();
    m_held = 1;
  }
}

CWriteAutoLock::CWriteAutoLock(CSRWLock* lock, int32_t id) : CAutoSRWLockBase(lock) {
  if (!m_lock) return;
  WaitInSpans(
      CMutexLock::GetHolderSpanMs(),
      [&](uint32_t ms) { return m_lock->TryLockExclusiveForMs(ms); },
      [&] {
        GetFileLogger()->WriteLog(
            2, "CReadAutoLock::CWriteAutoLock, dead or timeout lock found, locked by=%d",
            m_lock->GetLockedBy());
      });
  // Reached only once the wait has succeeded, since WaitInSpans does not give up.
  m_lock->SetLockedBy(id);
  m_held = 1;
}

void CWriteAutoLock::Unlock() {
  if (m_held && m_lock) {
    m_lock->SetLockedBy(0);
    m_lock->UnlockExclusive();
    m_lock = nullptr;
  }
  m_held = 0;
}
