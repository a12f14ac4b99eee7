// The I/O threads that run every server and connection of the library.
#pragma once

#include <asio.hpp>

#include <thread>
#include <vector>

class PortgateEngine {
 public:
  explicit PortgateEngine(int threads);
  PortgateEngine(const PortgateEngine&) = delete;
  PortgateEngine& operator=(const PortgateEngine&) = delete;
  ~PortgateEngine();

  asio::io_context& io() { return io_; }
  // Lets the threads end once the pending work is done, and waits for them.
  void Drain();
  // Ends the threads now, whatever work is pending; handlers not run are dropped with the loop.
  void Halt();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};
