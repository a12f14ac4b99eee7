#include "service/NewFlow/CWifiStationRegistry.h"

CWifiStationRegistry& GetWifiStationRegistry() {
  static CWifiStationRegistry registry;
  return registry;
}

namespace {
constexpr int32_t kDefaultDevPort = 6613;
}

void CWifiStation::AddServer(int32_t id, const std::string& idno, const std::string& devIP,
                             int32_t devPort, const std::string& devIP2) {
  CWifiServer& server = m_servers[idno];
  server.nID = id;
  server.strIDNO = idno;
  server.strDevIP = devIP;
  server.nDevPort = devPort == 0 ? kDefaultDevPort : devPort;
  server.strDevIP2 = devIP2;
  server.nDevPort2 = server.nDevPort;
}

CWifiStation* CWifiStationRegistry::GetStation(const std::string& ssid) {
  xAutoLock hold(&m_lock);
  CWifiStation*& station = m_stations[ssid];
  if (!station) station = new CWifiStation;
  return station;
}

void CWifiStationRegistry::Clear() {
  xAutoLock hold(&m_lock);
  for (auto& entry : m_stations) delete entry.second;
  m_stations.clear();
}

int32_t CWifiStationRegistry::GetServerID(const char* idno) {
  xAutoLock hold(&m_lock);
  const auto it = m_serverIds.find(idno ? idno : "");
  return it == m_serverIds.end() ? 0 : it->second;
}

void CWifiStationRegistry::SetServerID(const std::string& idno, int32_t id) {
  xAutoLock hold(&m_lock);
  m_serverIds[idno] = id;
}

size_t CWifiStationRegistry::GetStationCount() {
  xAutoLock hold(&m_lock);
  return m_stations.size();
}
