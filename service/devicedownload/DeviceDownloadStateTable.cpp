/*
 * Keeps one entry per device, its phase and the tick of its last touch, under a single lock. The
 * plain methods read the system tick and pass it to the At forms, which do the work. Setting a
 * state creates or advances an entry, the idle test measures silence against the interval of the
 * current phase, and removal lets the device start again from any phase. Ticks are compared by
 * difference, so setters and checkers must use the same clock.
 */
#include "service/devicedownload/DeviceDownloadStateTable.h"

#include "foundation/xTick.h"

void DeviceDownloadStateTable::SetState(const std::string& idno, int32_t state, bool touch) {
  SetStateAt(idno, state, touch, xGetTickCount64());
}

bool DeviceDownloadStateTable::IsIdleTooLong(const std::string& idno,
                                             const IntervalMap& intervals,
                                             uint32_t defaultInterval) {
  return IsIdleTooLongAt(idno, intervals, defaultInterval, xGetTickCount64());
}

void DeviceDownloadStateTable::TakeExpired(std::vector<std::string>& out, uint32_t interval,
                                           int32_t state) {
  TakeExpiredAt(out, interval, state, xGetTickCount64());
}

void DeviceDownloadStateTable::SetStateAt(const std::string& idno, int32_t state, bool touch,
                                          int64_t now) {
  if (idno.empty()) return;
  const int32_t stored = (state < kNone || state > kReserved) ? kDeviceStarted : state;
  xAutoLock lock(&m_lock);
  auto it = m_entries.find(idno);
  if (it == m_entries.end()) {
    // Without a touch the tick is 0, so the measured silence is the whole of now until a touch
    // arrives.
    m_entries.emplace(idno, Entry{stored, touch ? now : 0});
    return;
  }
  // The state as passed in decides: an out-of-range state restarts the phase.
  if (state < it->second.state) return;
  // With 4 stored, a call with 3 or -1 has already returned and its touch is lost, 4 refreshes the
  // entry, and 6 arrives here and puts the phase back to 1.
  it->second.state = stored;
  if (touch) it->second.lastActivity = now;
}

bool DeviceDownloadStateTable::IsIdleTooLongAt(const std::string& idno,
                                               const IntervalMap& intervals,
                                               uint32_t defaultInterval, int64_t now) {
  if (idno.empty()) return true;
  Entry entry;
  // An unknown device counts as idle, like an empty name. The entry is a copy, so the rest runs
  // without the lock.
  if (!GetEntry(idno, &entry)) return true;
  const auto it = intervals.find(entry.state);
  const uint32_t interval = it == intervals.end() ? defaultInterval : it->second;
  // Silence equal to the interval is still allowed: at 60000 ms, the device turns idle at 60001.
  return now - entry.lastActivity > static_cast<int64_t>(interval);
}

void DeviceDownloadStateTable::Remove(const std::string& idno) {
  if (idno.empty()) return;
  xAutoLock lock(&m_lock);
  m_entries.erase(idno);
}

void DeviceDownloadStateTable::TakeExpiredAt(std::vector<std::string>& out, uint32_t interval,
                                             int32_t state, int64_t now) {
  // Test and removal share one lock, so a touch cannot slip in between and be erased with the
  // entry.
  xAutoLock lock(&m_lock);
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    // kNone as the wanted state matches entries in any phase.
    const bool expired = now - it->second.lastActivity > static_cast<int64_t>(interval) &&
                         (state == kNone || it->second.state == state);
    if (expired) {
      // The name is copied out before the erase destroys it; out is appended to, not cleared.
      out.push_back(it->first);
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
}

bool DeviceDownloadStateTable::GetEntry(const std::string& idno, Entry* entry) {
  xAutoLock lock(&m_lock);
  const auto it = m_entries.find(idno);
  if (it == m_entries.end()) return false;
  if (entry) *entry = it->second;
  return true;
}

size_t DeviceDownloadStateTable::GetCount() {
  xAutoLock lock(&m_lock);
  return m_entries.size();
}
