// The I/O threads that run every server and connection of the library. Each thread runs a
// context of its own, and a connection stays on one of them: its socket is polled and its
// handlers run on the same thread, with no hand-over between threads on the way.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// A context whose pending handlers can be dropped while the other contexts still exist: a
// handler left in one may hold objects of another.
class PortgateContext : public asio::io_context {
 public:
  PortgateContext() : asio::io_context(1) {}
  using asio::io_context::shutdown;
};

class PortgateEngine {
 public:
  explicit PortgateEngine(int threads);
  PortgateEngine(const PortgateEngine&) = delete;
  PortgateEngine& operator=(const PortgateEngine&) = delete;
  ~PortgateEngine();

  // The context of the listening sockets.
  asio::io_context& io() { return *ios_[0]; }
  // The context of the next new connection, in turn.
  asio::io_context& NextIo();
  // Lets the threads end once the pending work is done, and waits for them.
  void Drain();
  // Ends the threads now, whatever work is pending; handlers not run are dropped with the loop.
  void Halt();

 private:
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<PortgateContext>> ios_;
  std::vector<WorkGuard> work_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
};
