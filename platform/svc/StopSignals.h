// The stop control of a service: SIGTERM and SIGINT, blocked in every thread and taken by a
// watcher thread that hands them on.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

class StopSignals {
 public:
  // Blocks SIGTERM and SIGINT in the calling thread and in every thread it creates later;
  // call on the main thread before any other thread exists.
  static void Block();

  StopSignals() = default;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() { Stop(); }

  // Calls `onSignal` on the watcher thread for every SIGTERM or SIGINT that arrives.
  void Start(std::function<void(int)> onSignal);
  void Stop();

 private:
  std::function<void(int)> m_onSignal;
  std::atomic<bool> m_quit{false};
  std::thread m_thread;
};
