#include "service/NewFlow/CWifiStationRegistry.h"

int32_t CWifiStationRegistry::GetServerID(const char* idno) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_serverIds.find(idno != nullptr ? idno : "");
  return it == m_serverIds.end() ? 0 : it->second;
}

void CWifiStationRegistry::SetServerID(const std::string& idno, int32_t id) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_serverIds[idno] = id;
}

CWifiStationRegistry& GetWifiStationRegistry() {
  static CWifiStationRegistry registry;
  return registry;
}
