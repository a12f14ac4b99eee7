#include "service/NewFlow/CFileSearchManager.h"

#include <json/json.h>

#include "foundation/CFileLogger.h"
#include "platform/houndkit/houndkit.h"
#include "service/NewFlow/CWifiStationRegistry.h"
#include "service/host/db_utils_down_plan.h"

void CFileSearchManager::GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>&) {
  deviceCount = 0;
}

void CFileSearchManager::LoadWifiServers() {
  CWifiStationRegistry& registry = GetWifiStationRegistry();
  xAutoLock hold(&registry.GetLock());
  Json::Value rows(Json::arrayValue);
  if (!db_utils::server_info::GetWifiServers(rows)) {
    GetFileLogger()->WriteLog(2, "CFileSearchManager::LoadWifiServers: LoadWifiServerList Failed");
    return;
  }
  for (const Json::Value& row : rows) {
    CWifiServer server;
    server.nID = row["ID"].asInt();
    server.strIDNO = row["IDNO"].asString();
    server.strDevIP = row["IPDevice"].asString();
    server.nDevPort = row["PortDevice"].asInt();
    server.strDevIP2 = row["IPDevice2"].asString();
    server.nDevPort2 = server.nDevPort;  // the second address serves on the same port
    registry.AddServer(row["Ssid"].asString(), server);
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
