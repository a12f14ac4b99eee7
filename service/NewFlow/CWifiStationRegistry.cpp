#include "service/NewFlow/CWifiStationRegistry.h"

CWifiStationRegistry& GetWifiStationRegistry() {
  static CWifiStationRegistry registry;
  return registry;
}

void CWifiStationRegistry::AddServer(const std::string& ssid, const CWifiServer& server) {
  xAutoLock hold(&m_lock);
  CWifiStation*& station = m_stations[ssid];
  if (!station) station = new CWifiStation;
  station->m_servers[server.strIDNO] = server;
  m_serverIds[server.strIDNO] = server.nID;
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
