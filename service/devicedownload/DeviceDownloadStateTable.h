// Per device, the phase of the server-directed download that last showed activity, and
// when. The device downloads fill it; so far nothing in the service creates one, so the
// table only lives: built before main as the first of the process-wide objects.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/xCriticalSection.h"

class DeviceDownloadStateTable {
 public:
  struct Entry {
    int32_t state = 0;
    int64_t lastActivity = 0;  // tick; 0 = never touched
  };

  DeviceDownloadStateTable() = default;
  DeviceDownloadStateTable(const DeviceDownloadStateTable&) = delete;
  DeviceDownloadStateTable& operator=(const DeviceDownloadStateTable&) = delete;

 private:
  xCriticalSection m_lock;
  std::map<std::string, Entry> m_entries;  // device IDNO -> entry, under m_lock
};

// Defined first among the process-wide objects of the program.
extern DeviceDownloadStateTable g_DeviceDownloadStateTable;
