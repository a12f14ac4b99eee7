// A process-wide object made on first use and deleted at a chosen point of shut-down: the
// body behind the service's `...Ins()` / `DEL...()` pairs. Creation, lookup and deletion hold
// one lock, so two first callers make one object and a deletion never meets a creation.
// An object never deleted is left to the process's end: its destructor would run after the
// objects it uses are gone.
#pragma once

#include <mutex>

template <typename T>
class xLazyInstance {
 public:
  constexpr xLazyInstance() = default;
  xLazyInstance(const xLazyInstance&) = delete;
  xLazyInstance& operator=(const xLazyInstance&) = delete;

  // The object; `new T` makes it when there is none.
  T* Get() {
    return Get([] { return new T; });
  }
  // The object; make() (called under the lock) makes it when there is none.
  template <typename Make>
  T* Get(Make make) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_object) m_object = make();
    return m_object;
  }
  // The object while it exists, else null; makes nothing.
  T* Find() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_object;
  }
  // Deletes the object, if any; the next Get makes a new one.
  void Delete() {
    Delete([](T*) {});
  }
  // The same, with before(object) run under the lock first (to stop its work).
  template <typename Before>
  void Delete(Before before) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_object) return;
    before(m_object);
    delete m_object;
    m_object = nullptr;
  }

 private:
  std::mutex m_lock;
  T* m_object = nullptr;
};
