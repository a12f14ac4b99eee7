#include "service/NewFlow/CFileSearchManager.h"

#include <json/json.h>

#include "foundation/CFileLogger.h"
#include "platform/houndkit/houndkit.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/dbaccess/db_utils_down_plan.h"

void CFileSearchManager::GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>&) {
  deviceCount = 0;
}

void CFileSearchManager::LoadWifiServers() {
  CWifiStationRegistry& registry = GetWifiStationRegistry();
  xAutoLock hold(&registry.GetLock());
  Json::Value rows;
  if (!db_utils::server_info::GetWifiServers(rows)) {
    GetFileLogger()->WriteLog(2, "CFileSearchManager::LoadWifiServers: LoadWifiServerList Failed");
    return;
  }
  if (!rows.isArray()) {
    GetFileLogger()->WriteLog(2, "CFileSearchManager::LoadWifiServers:  !jsResult.isArray()");
    return;
  }
  for (const Json::Value& row : rows) {
    if (!row.isObject()) continue;
    CWifiStation* station = registry.GetStation(row.get("Ssid", "").asString());
    const int32_t id = row.get("ID", 0).asInt();
    const std::string idno = row.get("IDNO", "").asString();
    station->AddServer(id, idno, row.get("IPDevice", "").asString(),
                       row.get("PortDevice", 0).asInt(), row.get("IPDevice2", "").asString());
    registry.SetServerID(idno, id);
  }
}

void CFileSearchManager::Execute() {
  HOUNDKIT_HANDLE dog = nullptr;
  HOUNDKIT_AddThrdDogEx(&dog, "NewFlow\\FileSearchManager", 764);
  while (!IsTerminated()) {
    SleepSeconds(3);
    HOUNDKIT_FeedThrdDog(dog);
  }
  HOUNDKIT_DelThrdDog(dog);
}
