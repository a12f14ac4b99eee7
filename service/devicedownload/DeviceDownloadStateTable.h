// Per device, the phase of the server-directed download that last showed activity, and
// when. The device downloads touch it whenever they act for a device; the download manager
// reads it to stop devices that stayed silent too long. Built before main as the first of
// the process-wide objects.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/xCriticalSection.h"

class DeviceDownloadStateTable {
 public:
  enum State : int32_t {
    kNone = 0,
    kDeviceStarted = 1,
    kServerExchange = 2,
    kSearching = 3,
    kDownloading = 4,
    kReserved = 5,
  };

  struct Entry {
    int32_t state = 0;
    int64_t lastActivity = 0;  // tick; 0 = never touched
  };

  // Silence allowed per state, in milliseconds.
  using IntervalMap = std::map<int32_t, uint32_t>;

  DeviceDownloadStateTable() = default;
  DeviceDownloadStateTable(const DeviceDownloadStateTable&) = delete;
  DeviceDownloadStateTable& operator=(const DeviceDownloadStateTable&) = delete;

  // The phase never goes backwards; an untouched call only marks the phase.
  void SetState(const std::string& idno, int32_t state, bool touch);
  bool IsIdleTooLong(const std::string& idno, const IntervalMap& intervals,
                     uint32_t defaultInterval);
  void Remove(const std::string& idno);
  void TakeExpired(std::vector<std::string>& out, uint32_t interval, int32_t state);

  // The same with the tick given, so callers and tests can fix "now".
  void SetStateAt(const std::string& idno, int32_t state, bool touch, int64_t now);
  bool IsIdleTooLongAt(const std::string& idno, const IntervalMap& intervals,
                       uint32_t defaultInterval, int64_t now);
  void TakeExpiredAt(std::vector<std::string>& out, uint32_t interval, int32_t state,
                     int64_t now);

  // A copy of the device's entry; false when it has none.
  bool GetEntry(const std::string& idno, Entry* entry);
  size_t GetCount();

 private:
  xCriticalSection m_lock;
  std::map<std::string, Entry> m_entries;  // device IDNO -> entry, under m_lock
};

// Defined first among the process-wide objects of the program.
extern DeviceDownloadStateTable g_DeviceDownloadStateTable;
