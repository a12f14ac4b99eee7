// The process-wide registry of Wi-Fi download stations. So far it holds what the SQL
// functions ask of it: the server_info ID that the station loading registered for a server
// identity.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CWifiStationRegistry {
 public:
  CWifiStationRegistry() = default;
  CWifiStationRegistry(const CWifiStationRegistry&) = delete;
  CWifiStationRegistry& operator=(const CWifiStationRegistry&) = delete;

  // The ID registered for the IDNO, 0 when it is not registered.
  int32_t GetServerID(const char* idno);
  void SetServerID(const std::string& idno, int32_t id);

 private:
  std::mutex m_lock;
  std::map<std::string, int32_t> m_serverIds;
};

CWifiStationRegistry& GetWifiStationRegistry();
