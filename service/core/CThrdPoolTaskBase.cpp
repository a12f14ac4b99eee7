/*
 * Stamps a task at construction with steady-clock milliseconds cut to 32 bits, which wrap about
 * every 49.7 days.
 */
#include "service/core/CThrdPoolTaskBase.h"

#include <chrono>

CThrdPoolTaskBase::CThrdPoolTaskBase()
    : m_nTaskFlag(0),
      m_dwCreateTick(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now().time_since_epoch())
              .count())) {}
