// The simpler pool form: one object made at a time when none is idle, only objects it
// handed out are taken back, no trimming. T has a default constructor and Release(), which
// frees what the object holds before it is deleted.
#pragma once

#include <list>
#include <map>
#include <new>

#include "foundation/xCriticalSection.h"

template <typename T>
class xObjectPool {
 public:
  xObjectPool() = default;
  xObjectPool(const xObjectPool&) = delete;
  xObjectPool& operator=(const xObjectPool&) = delete;
  virtual ~xObjectPool() {
    ClearIdle();
    xAutoLock hold(&m_lock);
    for (auto& entry : m_inUse) Free(entry.first);
    m_inUse.clear();
  }

  // Null when a new object cannot be allocated.
  T* Get() {
    xAutoLock hold(&m_lock);
    T* obj = nullptr;
    if (!m_idle.empty()) {
      obj = m_idle.front();
      m_idle.pop_front();
    } else {
      obj = new (std::nothrow) T;
      if (!obj) return nullptr;
    }
    m_inUse[obj] = obj;
    return obj;
  }

  // Anything this pool did not hand out is ignored.
  void Put(T* obj) {
    xAutoLock hold(&m_lock);
    auto it = m_inUse.find(obj);
    if (it == m_inUse.end()) return;
    m_inUse.erase(it);
    m_idle.push_back(obj);
  }

  void ClearIdle() {
    xAutoLock hold(&m_lock);
    for (T* obj : m_idle) Free(obj);
    m_idle.clear();
  }

  size_t GetIdleCount() {
    xAutoLock hold(&m_lock);
    return m_idle.size();
  }
  size_t GetInUseCount() {
    xAutoLock hold(&m_lock);
    return m_inUse.size();
  }

 private:
  static void Free(T* obj) {
    obj->Release();
    delete obj;
  }

  xCriticalSection m_lock;
  std::list<T*> m_idle;
  std::map<T*, T*> m_inUse;
};
