#include "platform/portgate/PortgateEngine.h"

PortgateEngine::PortgateEngine(int threads) {
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) {
    ios_.push_back(std::make_unique<PortgateContext>());
    work_.push_back(asio::make_work_guard(*ios_.back()));
  }
  for (auto& io : ios_) threads_.emplace_back([ctx = io.get()] { ctx->run(); });
}

// A halted engine still holds the handlers it never ran, and with them objects of other
// contexts (a connection holds its listener, an accept the new socket's context): every
// context drops its handlers before any context goes.
PortgateEngine::~PortgateEngine() {
  Drain();
  work_.clear();
  for (auto& io : ios_) io->shutdown();
}

asio::io_context& PortgateEngine::NextIo() { return *ios_[next_++ % ios_.size()]; }

void PortgateEngine::Halt() {
  for (auto& io : ios_) io->stop();
  Drain();
}

void PortgateEngine::Drain() {
  for (WorkGuard& w : work_) w.reset();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}
