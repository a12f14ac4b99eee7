#include "service/NewFlow/CWifiStationRegistry.h"

#include "service/core/ServerIdMap.h"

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
  return GetServerIdMap().Get(idno);
}

void CWifiStationRegistry::SetServerID(const std::string& idno, int32_t id) {
  GetServerIdMap().Set(idno, id);
}

size_t CWifiStationRegistry::GetStationCount() {
  xAutoLock hold(&m_lock);
  return m_stations.size();
}
