// The server ID of every download server IDNO the station loading has read. The SQL layer
// stamps file rows with this server's ID, so the map lives below the engine that fills it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class ServerIdMap {
 public:
  // The ID recorded for the IDNO, 0 when none was (also for null).
  int32_t Get(const char* idno) const;
  void Set(const std::string& idno, int32_t id);

 private:
  mutable std::mutex m_lock;
  std::map<std::string, int32_t> m_ids;  // never removed
};

// The process-wide map.
ServerIdMap& GetServerIdMap();
