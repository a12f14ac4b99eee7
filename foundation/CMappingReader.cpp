/*
 * Takes messages out of the slot while the writer may still be filling it. Read waits for Readable
 * and checks the length word; CopyOut then follows the writer's stored count, and WaitStored
 * bridges the gaps, first spinning and then sleeping. Only when the whole message has been stored
 * is the slot emptied and given back.
 */
#include "foundation/CMappingReader.h"

#include <algorithm>
#include <cstring>

#include "platform/win/SharedFutex.h"

namespace {
using Clock = std::chrono::steady_clock;
// Spinning this long catches the next stored piece without a sleep in most cases.
constexpr auto kSpin = std::chrono::microseconds(50);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

bool CMappingReader::Open(const char* key, uint32_t capacity, bool global) {
  if (capacity == 0) return false;
  std::string name = MakeMappingName(key, global);
  if (name.empty()) return false;
  std::unique_lock lock(m_mapLock);
  if (m_control != nullptr) return false;
  if (!m_shm.Open(name, AreaSize(capacity))) return false;
  return Attach(capacity, false);
}

bool CMappingReader::Close() {
  SignalEvent(kWritable);
  return CMappingBase::Close();
}

bool CMappingReader::Read(void* buffer, uint32_t size, uint32_t* length, DWORD ms) {
  if (length != nullptr) *length = 0;
  if (buffer == nullptr || size == 0) return false;
  std::shared_lock lock(m_mapLock);
  if (m_control == nullptr) return false;
  if (!Wait(kReadable, ms)) return false;
  const uint32_t stored = LoadLength();
  // Zero comes from a zero-length message or from the wake-up in WaitDrained; setting Writable is
  // what lets that wait end.
  if (stored == 0) {
    m_events->Set(kWritable);
    return false;
  }
  if (stored > m_capacity) {
    m_events->Set(kTerminate);
    return false;
  }
  const uint32_t copied = std::min(stored, size);
  if (!CopyOut(static_cast<uint8_t*>(buffer), copied, stored, ms)) return false;
  if (length != nullptr) *length = copied;
  // Emptied before Writable is set, or this store could wipe out the length of the next message.
  StoreLength(0);
  m_events->Set(kWritable);
  return true;
}

bool CMappingReader::CopyOut(uint8_t* buffer, uint32_t count, uint32_t total, DWORD ms) {
  // The deadline starts after the wait for Readable, so one Read may take about twice ms.
  const Clock::time_point deadline =
      ms == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
  uint32_t done = 0;
  for (;;) {
    const uint32_t ready = m_control->stored.load();
    if (ready > total) {  // corrupt: more stored than the length word says
      m_events->Set(kTerminate);
      return false;
    }
    // For 300000 bytes and a 200000-byte buffer, ready may go 131072, 262144, 300000: the copies
    // are 131072 and 68928 bytes, and the rest is only waited for, as the writer is still using
    // the slot.
    if (ready > done && done < count) {
      uint32_t upto = std::min(ready, count);
      memcpy(buffer + done, Message() + done, upto - done);
      done = upto;
    }
    if (ready == total) return true;
    if (!WaitStored(ready, deadline)) return false;
  }
}

bool CMappingReader::WaitStored(uint32_t seen, Clock::time_point deadline) {
  std::atomic<uint32_t>& stored = m_control->stored;
  const Clock::time_point spinEnd = Clock::now() + kSpin;
  for (int i = 0; stored.load() == seen; ++i) {
    if ((i & 63) == 0 && Clock::now() >= spinEnd) break;
    CpuRelax();
  }
  while (stored.load() == seen) {
    if (m_events->IsSet(kTerminate) || FirstEndedWaitObject() >= 0) return false;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // Counted before sleeping: the writer stores first and reads this count after, so either it
    // sees the waiter or the futex sees the changed value and does not sleep.
    m_control->storedWaiters.fetch_add(1);
    SharedFutexWait(&stored, seen, std::min<uint64_t>(left, SharedEventBlock::kWaitSliceMs));
    m_control->storedWaiters.fetch_sub(1);
  }
  return true;
}
