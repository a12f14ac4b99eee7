/*
 * Hands out download servers station by station, creating a station at its first lookup.
 * GetStation locks just the lookup and returns a raw pointer, which is valid until Clear deletes
 * the stations. Server IDs set through SetServerID live in a separate map, which Clear leaves as
 * it is.
 */
#include "service/NewFlow/CWifiStationRegistry.h"

#include <climits>
#include <iterator>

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

bool CWifiStation::FindServerAddr(const std::string& idno, std::string& devIP,
                                  int32_t& devPort, std::string& devIP2) {
  auto it = m_servers.find(idno);
  if (it == m_servers.end()) return false;
  devIP = it->second.strDevIP;
  devPort = it->second.nDevPort;
  devIP2 = it->second.strDevIP2;
  return true;
}

bool CWifiStation::GetServerAddr(const std::string& idno, std::string& devIP, int32_t& devPort,
                                 std::string& devIP2) {
  // An existing server is left as it is. A new entry answers with empty addresses and port 0,
  // because the default port is applied in AddServer alone.
  m_servers.try_emplace(idno);
  return FindServerAddr(idno, devIP, devPort, devIP2);
}

bool CWifiStation::GetNextServer(std::string& idno, std::string& devIP, int32_t& devPort,
                                 std::string& devIP2) {
  if (m_servers.empty()) return false;
  auto it = m_servers.begin();
  // The modulo keeps the position inside the map when servers were added since the last call: with
  // 3 servers, a rotation of 4 gives 4 % 3 = 1, the second IDNO.
  std::advance(it, static_cast<size_t>(m_nRotation) % m_servers.size());
  m_nRotation = m_nRotation == INT32_MAX ? 0 : m_nRotation + 1;
  idno = it->first;
  devIP = it->second.strDevIP;
  devPort = it->second.nDevPort;
  devIP2 = it->second.strDevIP2;
  return true;
}

CWifiStation* CWifiStationRegistry::GetStation(const std::string& ssid) {
  xAutoLock hold(&m_lock);
  // A reference into the map, so the assignment below also replaces the null that an unknown SSID
  // has just been entered with.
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
