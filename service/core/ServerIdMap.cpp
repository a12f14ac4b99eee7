/*
 * A single mutex guards lookup and store, so threads may mix Get and Set; a later Set replaces the
 * ID.
 */
#include "service/core/ServerIdMap.h"

ServerIdMap& GetServerIdMap() {
  static ServerIdMap map;
  return map;
}

int32_t ServerIdMap::Get(const char* idno) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = m_ids.find(idno ? idno : "");
  return it == m_ids.end() ? 0 : it->second;
}

void ServerIdMap::Set(const std::string& idno, int32_t id) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_ids[idno] = id;
}
