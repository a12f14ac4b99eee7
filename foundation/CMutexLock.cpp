/*
 * Implements the lock's timed attempts and its scoped holder. The plain holder blocks; those with
 * an info text or an id wait in spans and log when the lock stays taken. Unlock, also run by the
 * destructor, ends the hold.
 */
#include "foundation/CMutexLock.h"

#include "foundation/CFileLogger.h"
#include "foundation/TimedLockWait.h"

namespace {
std::atomic<uint32_t> g_holderSpanMs{60 * 1000};
}

void CMutexLock::SetHolderSpanMs(uint32_t ms) { g_holderSpanMs = ms; }
uint32_t CMutexLock::GetHolderSpanMs() { return g_holderSpanMs; }

bool TryLockPolling(CMutexLock& lock, uint32_t ms) {
  return PollLock(ms, [&] { return lock.m_mutex.try_lock(); });
}

bool CMutexLock::TryLockFor(uint32_t seconds) { return TryLockPolling(*this, seconds * 1000u); }

CAutoLock::CAutoLock(CMutexLock* mutex) : m_mutex(mutex) {
  if (m_mutex) {
    m_mutex->Lock();
    m_held = 1;
  }
}

CAutoLock::CAutoLock(CMutexLock* mutex, const char* info) : m_mutex(mutex) {
  if (!m_mutex) return;
  WaitInSpans(
      CMutexLock::GetHolderSpanMs(), [&](uint32_t ms) { return TryLockPolling(*m_mutex, ms); },
      [&] {
        GetFileLogger()->WriteLog(2, "CAutoLock::CAutoLock, dead or timeout lock found, info=%s",
                                  info ? info : "");
      });
  m_held = 1;
}

CAutoLock::CAutoLock(CMutexLock* mutex, int32_t id) : m_mutex(mutex) {
  if (!m_mutex) return;
  WaitInSpans(
      CMutexLock::GetHolderSpanMs(), [&](uint32_t ms) { return TryLockPolling(*m_mutex, ms); },
      [&] {
        // The id is read without owning the lock; it is 0 when the holder gave none.
        GetFileLogger()->WriteLog(2, "CAutoLock::CAutoLock ,dead or timeout lock found, locked by=%d",
                                  m_mutex->GetLockedBy());
      });
  m_mutex->SetLockedBy(id);
  m_held = 1;
}

void CAutoLock::Unlock() {
  if (m_held && m_mutex) {
    // Cleared while still locked, or it could erase the id the next owner has just set.
    m_mutex->SetLockedBy(0);
    m_mutex->Unlock();
    // A second Unlock, or the destructor after it, then does nothing.
    m_mutex = nullptr;
  }
  m_held = 0;
}
