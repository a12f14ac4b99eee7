// Which device records are online: dev_status_mem rows updated within the last minute,
// by default only devices on the Wi-Fi of this server's download station.
#include <cstdio>
#include <vector>

#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "foundation/xTextUtils.h"
#include "platform/tablewell/tablewell.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"

namespace {

// The text ends inside the where clause so that callers can append further conditions or the
// order. Row age is computed with the database's clock, so the clock of this machine plays no
// part; a row exactly 60 seconds old is already out.
constexpr const char* kSelectOnline =
    "select DevIDNO,NetName,GWSvrIDNO,IP,FactoryType,Protocol from %s where Online = 1 and "
    "(UNIX_TIMESTAMP(NOW()) - UNIX_TIMESTAMP(UpdateTime)) < 60";

// The text is escaped before it is quoted, so a quote inside a name does not end the literal
// early.
std::string Literal(const std::string& text) {
  return "'" + DownSvrUtils::EscapeSqlString(text) + "'";
}

}  // namespace

// Returns empty text both when the query fails and when no station matches, so callers cannot tell
// the two apart. If several stations match, the first row is used.
std::string CFileSearchManager::GetDownloadStationSSID() {
  const std::string sql =
      "select Ssid from down_station where id in (select Area from server_info where IDNO=" +
      Literal(DownSvrSettingsAccess::GetServerIDNO()) + ")";
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql.c_str(), false)) {
    GetFileLogger()->WriteLog(2, "CFileSearchManager::GetDownloadStationSSID, Failed to get ssid.");
    return std::string();
  }
  char ssid[250] = {};
  if (!rs.IsEOF()) rs.GetString("Ssid", ssid, sizeof(ssid));
  return ssid;
}

std::string CFileSearchManager::BuildWifiOnlineDevicesSQL(const std::string& ssids) {
  if (ssids.empty()) return std::string();
  std::vector<std::string> pieces;
  xSplitA(ssids, ";", pieces);
  std::string condition;
  if (pieces.size() == 1) {
    condition = "NetName = " + Literal(pieces[0]) + " ";
  } else {
    // The brackets are needed because "and" binds tighter than "or": without them a second name
    // would match rows that are offline or outdated. For "a;b" the condition becomes (NetName =
    // 'a' or NetName = 'b').
    condition = "(NetName = " + Literal(pieces[0]) + " ";
    for (size_t i = 1; i < pieces.size(); ++i) condition += "or NetName = " + Literal(pieces[i]);
    condition += ") ";
  }
  // The condition is appended after the formatting, so a percent sign in a network name is not
  // taken as a format code.
  return xFormatA(kSelectOnline, "dev_status_mem") + " and Network = 1 and " + condition +
         "order by LoginTime desc";
}

// Mode 0 keeps devices on the station's networks, mode 1 those whose Network is not 1, and other
// values apply no network condition. In mode 1 a row with a null Network is left out too, as SQL
// does not count that comparison as true.
std::string CFileSearchManager::GetWifiOnlineDevicesSQL(int32_t networkMode) {
  if (networkMode == 0) {
    const std::string ssids = GetDownloadStationSSID();
    if (ssids.empty()) {
      GetFileLogger()->WriteLog(2, "CFileSearchManager::GetWifiOnlineDevicesSQL: ssid is empty!!!");
      return std::string();
    }
    return BuildWifiOnlineDevicesSQL(ssids);
  }
  if (networkMode == 1)
    return xFormatA(kSelectOnline, "dev_status_mem") + " and Network <> 1 order by LoginTime desc";
  return xFormatA(kSelectOnline, "dev_status_mem") + " order by LoginTime desc";
}

// Rows are matched against existing records and never create one. A failed query leaves states and
// stamps unchanged.
void CFileSearchManager::CheckOnlineDevices(int32_t networkMode) {
  const std::string sql = GetWifiOnlineDevicesSQL(networkMode);
  if (sql.empty()) {
    GetFileLogger()->WriteLog(2, "CFileSearchManager::CheckOnlineDevices strSQL is empty[AutoDownNetwork=%d]",
                              networkMode);
    return;
  }
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql.c_str(), false)) return;
  for (; !rs.IsEOF(); rs.MoveNext()) {
    char idno[49] = {};
    rs.GetString("DevIDNO", idno, sizeof(idno));
    std::shared_ptr<CWifiDownDevice> device = FindDevice(idno);
    if (!device) continue;
    printf("CFileSearchManager::CheckOnlineDevices: [%s] Online\r\n", idno);
    GetFileLogger()->WriteLog(1, "CFileSearchManager::CheckOnlineDevices: [%s] Online", idno);
    const char* ip = rs.GetString("IP");
    device->SetDevIP(ip ? ip : "");
    device->SetOnline(1);
    // This stamp is what MarkOfflineDevices compares, so it must be given the same load number to
    // leave the devices found here online.
    device->m_nOnlineCheckStamp = m_nLoadCounter;
  }
}

void CFileSearchManager::MarkOfflineDevices(int32_t loadStamp) {
  xAutoLock hold(&m_devLock);
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    CWifiDownDevice& device = *it->second;
    auto next = std::next(it);
    if (device.m_nOnlineCheckStamp != loadStamp) {
      device.SetOnline(0);
      // The flag limits the notice to one while it stays set, although each pass over an unstamped
      // device comes through here.
      if (!device.m_bOfflineNotified) {
        NotifyDevOffline(it->first);
        device.m_bOfflineNotified = 1;
      }
      // Removal comes last because it may erase the entry that the iterator and the device
      // reference point to. The default period is 1800000 ms, or 30 minutes.
      if (device.IsOfflineLongerThan(m_periods.offlineReleaseMs)) RemoveDevice(it);
    }
    it = next;
  }
}

void CFileSearchManager::NotifyDevOffline(const std::string& idno) {
  GetFileLogger()->WriteLog(1, "CFileSearchManager::NotifyDevOffline, %s device is offline.",
                            idno.c_str());
}
