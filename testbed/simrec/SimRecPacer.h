// The scripted faults of one transfer: a byte budget after which the link breaks and a
// rate that data may not outrun.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "testbed/simrec/SimRecConfig.h"

class SimRecPacer {
 public:
  explicit SimRecPacer(const SimRecDevice& device)
      : m_dropAfter(device.dropAfter), m_rate(device.rate), m_start(std::chrono::steady_clock::now()) {}

  // How many of `length` bytes may still go before the link breaks.
  uint64_t Allowed(uint64_t length) const {
    if (m_dropAfter < 0) return length;
    const uint64_t left = static_cast<uint64_t>(m_dropAfter) - m_sent;
    return length < left ? length : left;
  }
  bool Exhausted() const { return m_dropAfter >= 0 && m_sent >= static_cast<uint64_t>(m_dropAfter); }
  // Counts sent bytes and sleeps while they are ahead of the rate.
  void Sent(uint64_t length) {
    m_sent += length;
    if (m_rate == 0) return;
    const auto due = m_start + std::chrono::microseconds(m_sent * 1000000 / m_rate);
    std::this_thread::sleep_until(due);
  }
  // A block size that keeps a slow transfer smooth.
  uint64_t BlockSize(uint64_t preferred) const {
    if (m_rate == 0) return preferred;
    const uint64_t tenth = m_rate / 10 > 0 ? m_rate / 10 : 1;
    return tenth < preferred ? tenth : preferred;
  }

 private:
  int64_t m_dropAfter;
  uint64_t m_rate;
  uint64_t m_sent = 0;
  std::chrono::steady_clock::time_point m_start;
};
