#include "platform/portgate/PortgateEngine.h"

PortgateEngine::PortgateEngine(int threads) : work_(asio::make_work_guard(io_)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

PortgateEngine::~PortgateEngine() { Drain(); }

void PortgateEngine::Halt() {
  io_.stop();
  Drain();
}

void PortgateEngine::Drain() {
  work_.reset();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}
