// A locked ring of ten reusable elements handed from a producer to one consumer thread.
#pragma once

#include <cstdint>

#include "foundation/xCriticalSection.h"

template <class T>
class xRingListSafeT {
 public:
  xRingListSafeT() = default;
  xRingListSafeT(const xRingListSafeT&) = delete;
  xRingListSafeT& operator=(const xRingListSafeT&) = delete;
  virtual ~xRingListSafeT() = default;

  // Null when every element is queued or still being consumed: a slot in flight is never reused.
  T* GetWriteSlot() {
    xAutoLock lock(&m_lock);
    return m_count < m_capacity ? &m_items[m_write] : nullptr;
  }
  void CommitWrite() {
    xAutoLock lock(&m_lock);
    m_write = (m_write + 1) % m_capacity;
    ++m_count;
  }
  // The next committed element; it stays counted until ReleaseRead, so the writer cannot
  // overwrite it while the consumer still reads it.
  T* Pop() {
    xAutoLock lock(&m_lock);
    if (m_count - m_inFlight == 0) return nullptr;
    T* item = &m_items[m_read];
    m_read = (m_read + 1) % m_capacity;
    ++m_inFlight;
    return item;
  }
  void ReleaseRead() {
    xAutoLock lock(&m_lock);
    if (m_inFlight) {
      --m_inFlight;
      --m_count;
    }
  }
  uint32_t GetCount() {
    xAutoLock lock(&m_lock);
    return m_count;
  }
  uint32_t GetCapacity() const { return m_capacity; }

 private:
  uint32_t m_write = 0;
  uint32_t m_read = 0;
  xCriticalSection m_lock;
  uint32_t m_capacity = 10;
  uint32_t m_count = 0;
  uint32_t m_inFlight = 0;
  T m_items[10];
};
