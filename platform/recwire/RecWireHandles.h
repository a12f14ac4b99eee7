// Handles of the device libraries: 64-bit numbers counting up from 1, each naming one
// open object; a closed handle is never reused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

template <typename T>
class RecWireHandles {
 public:
  int64_t Add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[++m_last] = std::move(object);
    return m_last;
  }
  std::shared_ptr<T> Find(int64_t handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(handle);
    return it == m_objects.end() ? nullptr : it->second;
  }
  // Closes every object still open (waiting for its callbacks), for the library's end.
  void CloseAll() {
    std::map<int64_t, std::shared_ptr<T>> objects;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      objects.swap(m_objects);
    }
    for (auto& entry : objects) entry.second->call.Stop();
  }
  std::shared_ptr<T> Remove(int64_t handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_objects.find(handle);
    if (it == m_objects.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    m_objects.erase(it);
    return object;
  }

 private:
  std::mutex m_mutex;
  std::map<int64_t, std::shared_ptr<T>> m_objects;
  int64_t m_last = 0;
};

// A callback and its context, replaced at any time; a call takes both at once.
template <typename Fn>
class RecWireCallback {
 public:
  void Set(void* context, Fn fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_context = context;
    m_fn = fn;
  }
  template <typename... Args>
  void operator()(Args... args) {
    Fn fn;
    void* context;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      fn = m_fn;
      context = m_context;
    }
    if (fn) fn(args..., context);
  }

 private:
  std::mutex m_mutex;
  Fn m_fn = nullptr;
  void* m_context = nullptr;
};
