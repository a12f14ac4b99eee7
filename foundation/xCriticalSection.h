// Recursive lock of the x-family and its scoped holder.
#pragma once

#include <mutex>

#include "foundation/xObject.h"

class xCriticalSection : public xObject {
 public:
  xCriticalSection() = default;
  xCriticalSection(const xCriticalSection&) = delete;
  xCriticalSection& operator=(const xCriticalSection&) = delete;
  ~xCriticalSection() override = default;

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds a section from construction to destruction. Unlock forgets the section, so a later
// Lock does nothing; Attach aims the holder at another section.
class xAutoLock {
 public:
  xAutoLock() = default;
  explicit xAutoLock(xCriticalSection* section) : m_section(section) { Lock(); }
  xAutoLock(const xAutoLock&) = delete;
  xAutoLock& operator=(const xAutoLock&) = delete;
  virtual ~xAutoLock() { Unlock(); }

  void Lock() {
    if (m_section && !m_held) {
      m_section->Lock();
      m_held = true;
    }
  }
  void Unlock() {
    if (m_held) {
      m_held = false;
      m_section->Unlock();
      m_section = nullptr;
    }
  }
  void Attach(xCriticalSection* section) {
    Unlock();
    m_section = section;
    Lock();
  }

 private:
  xCriticalSection* m_section = nullptr;
  bool m_held = false;
};
