// The Wi-Fi download stations: download servers grouped by the SSID of their station, and
// every server IDNO loaded with its server ID.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/xCriticalSection.h"
#include "foundation/xSingleInstance.h"

// One download server of a station.
struct CWifiServer {
  int32_t nID = 0;
  std::string strIDNO;
  std::string strDevIP;
  int32_t nDevPort = 0;
  std::string strDevIP2;
  int32_t nDevPort2 = 0;
};

class CWifiStation {
 public:
  // Finds or enters the server of the IDNO and sets its values; port 0 becomes 6613, and
  // the second port is the first. The registry's lock is held around it.
  void AddServer(int32_t id, const std::string& idno, const std::string& devIP, int32_t devPort,
                 const std::string& devIP2);
  // The server's device-side addresses; false when the station does not have it.
  bool FindServerAddr(const std::string& idno, std::string& devIP, int32_t& devPort,
                      std::string& devIP2);
  // The same, but an absent IDNO is entered empty first, so the answer is always true.
  bool GetServerAddr(const std::string& idno, std::string& devIP, int32_t& devPort,
                     std::string& devIP2);
  // The servers in turn, in IDNO order; false when the station has none.
  bool GetNextServer(std::string& idno, std::string& devIP, int32_t& devPort,
                     std::string& devIP2);

  std::map<std::string, CWifiServer> m_servers;  // by server IDNO
  std::string m_strName;
  int32_t m_nRotation = 0;
};

class CWifiStationRegistry : public xSingleInstance<CWifiStationRegistry> {
 public:
  CWifiStationRegistry() = default;
  CWifiStationRegistry(const CWifiStationRegistry&) = delete;
  CWifiStationRegistry& operator=(const CWifiStationRegistry&) = delete;
  // Frees the map nodes only: the stations go with Clear.
  ~CWifiStationRegistry() = default;

  // The station of the SSID, entered empty when absent.
  CWifiStation* GetStation(const std::string& ssid);
  // Deletes every station.
  void Clear();
  // The ID loaded for the IDNO, 0 when none was (also for null); kept in GetServerIdMap.
  int32_t GetServerID(const char* idno);
  // Records a server's ID, as the station loading does for every server it reads.
  void SetServerID(const std::string& idno, int32_t id);
  size_t GetStationCount();

  xCriticalSection& GetLock() { return m_lock; }

 private:
  xCriticalSection m_lock;
  std::map<std::string, CWifiStation*> m_stations;  // by SSID
};

// The process-wide registry.
CWifiStationRegistry& GetWifiStationRegistry();
