// Keeps objects of one class for reuse: created in batches of the grow step, handed out
// oldest-returned first, and idle ones beyond the keep count deleted at most once per
// trim interval. Callers reset an object's per-use state themselves.
#pragma once

#include <cstdint>
#include <list>
#include <set>

#include "foundation/xCriticalSection.h"
#include "foundation/xTick.h"

// The trim interval every pool user of the service passes to Put: 6 minutes.
inline constexpr uint32_t kObjPoolTrimIntervalMs = 360000;

template <typename T>
class CObjPool {
 public:
  CObjPool(uint32_t growStep, uint32_t keepCount)
      : m_nGrowStep(growStep), m_nKeepCount(keepCount) {
    xAutoLock hold(&m_lock);
    Grow(m_nGrowStep);
    m_tmLastTrim = xGetTickCount64();
  }
  CObjPool(const CObjPool&) = delete;
  CObjPool& operator=(const CObjPool&) = delete;
  virtual ~CObjPool() { DeleteAll(); }

  // Null only when growing added nothing.
  T* Get() {
    xAutoLock hold(&m_lock);
    if (m_free.empty()) Grow(m_nGrowStep);
    if (m_free.empty()) return nullptr;
    T* obj = m_free.front();
    m_free.pop_front();
    return obj;
  }

  // Null is not stored but still runs the trim check.
  void Put(T* obj, uint32_t trimIntervalMs) {
    xAutoLock hold(&m_lock);
    if (obj) m_free.push_back(obj);
    if (xIsTickElapsed(m_tmLastTrim, trimIntervalMs)) {
      Trim(m_nKeepCount);
      m_tmLastTrim = xGetTickCount64();
    }
  }

  size_t GetIdleCount() {
    xAutoLock hold(&m_lock);
    return m_free.size();
  }
  size_t GetObjectCount() {
    xAutoLock hold(&m_lock);
    return m_all.size();
  }

 private:
  // With the lock held. Objects made before an allocation failure stay in the pool.
  void Grow(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      T* obj = new T;
      try {
        m_all.insert(obj);
        m_free.push_back(obj);
      } catch (...) {
        m_all.erase(obj);
        delete obj;
        throw;
      }
    }
  }

  // With the lock held: the longest idle go first.
  void Trim(uint32_t keep) {
    while (m_free.size() > keep) {
      T* obj = m_free.front();
      m_free.pop_front();
      m_all.erase(obj);
      DeleteQuietly(obj);
    }
  }

  // Handed-out objects too: the pool lives until process exit.
  void DeleteAll() {
    xAutoLock hold(&m_lock);
    for (T* obj : m_all) DeleteQuietly(obj);
    m_all.clear();
    m_free.clear();
  }

  // A failing destructor must not stop a trim or the pool's end.
  static void DeleteQuietly(T* obj) {
    try {
      delete obj;
    } catch (...) {
    }
  }

  xCriticalSection m_lock;
  std::set<T*> m_all;
  std::list<T*> m_free;
  const uint32_t m_nGrowStep;
  const uint32_t m_nKeepCount;
  int64_t m_tmLastTrim = 0;
};
