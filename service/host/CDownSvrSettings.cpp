/*
 * Fills the settings object from three INI files that share one directory. Both constructors run
 * the same chain: the codec key and IV first, then the network, application and database values,
 * and section DOWNLOAD last. The codec step has to come before the database step, because a stored
 * password may need that key to be decrypted. A later LoadDownloadSettings call repeats the last
 * step alone; what it rewrites is either atomic or read through a getter that takes m_lock.
 */
#include "service/host/CDownSvrSettings.h"

#include <string>
#include <vector>

#include "foundation/AesCodec.h"
#include "foundation/CFileLogger.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xApplication.h"
#include "foundation/xIniFile.h"
#include "foundation/TextTimeFuncs.h"
#include "foundation/xTextConvert.h"
#include "service/host/AESKeys.h"

namespace {

constexpr char kMainFile[] = "NoltFetchd.ini";
constexpr char kDatabaseFile[] = "database.ini";
constexpr char kAppConfigFile[] = "AppConfig.ini";

// The built-in database password; stays the default so existing installations keep working.
constexpr char kDefaultDBPassword[] = "keepgridzq4";


}  // namespace

// The "../" is appended directly, so the program folder must end with a separator: "/opt/x/bin/"
// gives "/opt/x/bin/../". The files therefore lie beside the program folder, not in it.
CDownSvrSettings::CDownSvrSettings()
    : m_strDir(xGetApplication().GetFolderA() + "../"), m_nInstance(GetInstanceIndex()) {
  Load();
}

// Nothing is added to settingsDir: "/tmp/cfg" without its final slash would make IniPath look for
// "/tmp/cfgNoltFetchd.ini".
CDownSvrSettings::CDownSvrSettings(const std::string& settingsDir, int instanceIndex)
    : m_strDir(settingsDir), m_nInstance(instanceIndex) {
  Load();
}

CDownSvrSettings::~CDownSvrSettings() = default;

std::wstring CDownSvrSettings::IniPath(const char* fileName) const {
  return xUtf8ToWide(m_strDir + fileName);
}

void CDownSvrSettings::Load() {
  LoadCodecSettings();
  LoadNetworkSettings();
  LoadAppConfig();
  LoadDatabaseSettings();
  // The call is made for the members it fills; the five values it also copies out are not needed
  // here.
  DownSvrDownloadSettings ignored;
  LoadDownloadSettings(ignored);
}

// The codec's key and IV are settings whose defaults are the built-in values, which every
// stored encrypted password and handed-out download address was made with.
void CDownSvrSettings::LoadCodecSettings() {
  xIniFile ini(IniPath(kMainFile));
  std::string key = ini.GetStringA("CONFIG", "AES_KEY", kDefaultAESKey);
  std::string iv = ini.GetStringA("CONFIG", "AES_IV", kDefaultAESIV);
  // A refused pair puts back both built-in values together, so a configured key is not left
  // working with the built-in IV or the other way round. The log line names the keys but not their
  // contents.
  if (!SetAESKeyIV(key, iv)) {
    SetAESKeyIV(kDefaultAESKey, kDefaultAESIV);
    GetFileLogger()->WriteLog(
        2, "CDownSvrSettings::LoadCodecSettings: AES_KEY and AES_IV must have 16 characters "
           "each, the built-in ones stay");
  }
}

void CDownSvrSettings::LoadNetworkSettings() {
  xIniFile ini(IniPath(kMainFile));
  if (m_nInstance <= 0) {
    m_strServerIDNO = ini.GetStringA("NETWORK", "SERVER_IDNO", "D1");
  } else {
    // Each further instance has its own section and its own fallback identity: instance 2 reads
    // INSTANCE_2 and falls back to "D3", while instance 0 falls back to "D1".
    std::string section = "INSTANCE_" + std::to_string(m_nInstance);
    m_strServerIDNO =
        ini.GetStringA(section, "SERVER_IDNO", "D" + std::to_string(m_nInstance + 1));
  }
  m_nNginxStart = ini.GetInt(L"NGINX", L"IS_START", 0);
  // A value below 1 keeps the default.
  const auto positive = [&](const wchar_t* key, uint64_t def) {
    const int32_t v = ini.GetInt(L"CONFIG", key, static_cast<int32_t>(def));
    return v > 0 ? static_cast<uint64_t>(v) : def;
  };
  // The defaults are the limits the member was initialised with, so they are stated in one place,
  // the header.
  PortgateServLimits& limits = m_clientPortLimits;
  // The file holds megabytes and the member bytes. The default of 268435456 bytes is shifted down
  // to 256 for the lookup and back up afterwards; positive returns 64 bits, so 4096 MB does not
  // overflow the shift.
  limits.nMaxBufferedBytes =
      positive(L"ClientPortMaxBufferedMB", limits.nMaxBufferedBytes >> 20) << 20;
  limits.nMaxConnections =
      static_cast<uint32_t>(positive(L"ClientPortMaxConnections", limits.nMaxConnections));
  limits.nMaxConnectionsPerAddr = static_cast<uint32_t>(
      positive(L"ClientPortMaxConnectionsPerAddr", limits.nMaxConnectionsPerAddr));
  // Seconds in the file, milliseconds in the member: the default 60000 is offered as 60 and
  // multiplied back.
  limits.nHeaderTimeoutMs = static_cast<uint32_t>(
      positive(L"ClientPortHeaderTimeoutSeconds", limits.nHeaderTimeoutMs / 1000) * 1000);
}

void CDownSvrSettings::LoadAppConfig() {
  xIniFile ini(IniPath(kAppConfigFile));
  m_nWifiDownDevAssignmentMode = ini.GetInt(L"Settings", L"WifiDownDevAssignmentMode", 0);
  m_nAutoDownNetworkSupport = ini.GetInt(L"Settings", L"AutoDownNetworkSupport", 0);
  GetFileLogger()->WriteLog(
      2, "CMsgAutoDown::CMsgAutoDown WifiDownDevAssignmentMode=%d, AutoDownNetworkSupport=%d",
      m_nWifiDownDevAssignmentMode, m_nAutoDownNetworkSupport);
}

// Must run after LoadCodecSettings, since decryption uses the key and IV installed there. With
// DBENCRYPT 0 the password is taken literally.
void CDownSvrSettings::LoadDatabaseSettings() {
  xIniFile ini(IniPath(kDatabaseFile));
  m_nDBType = ini.GetInt(L"DATABASE", L"DBTYPE", 1);
  m_strDBIP = ini.GetStringA("DATABASE", "DBIP", "127.0.0.1");
  m_strDBUser = ini.GetStringA("DATABASE", "DBUSR", "root");
  m_strDBPassword = ini.GetStringA("DATABASE", "DBPWD", kDefaultDBPassword);
  m_strDBName = ini.GetStringA("DATABASE", "DBNAME", "fleetdb");
  m_nDBPort = ini.GetInt(L"DATABASE", L"DBPORT", 3321);
  m_nDBEncrypt = ini.GetInt(L"DATABASE", L"DBENCRYPT", 0);
  if (m_nDBEncrypt != 0) {
    // A text that does not decrypt stays as stored; nothing about it is logged.
    std::vector<unsigned char> plain;
    if (DecryptFromBase64(m_strDBPassword, plain, GetAESKey(), GetAESIV(), 128))
      m_strDBPassword.assign(plain.begin(), plain.end());
  }
}

// The lock is held over the whole read, so the getters see either the old values or the new ones.
// The atomics are stored one at a time, and a thread reading several of them without the lock can
// meet a mixture.
bool CDownSvrSettings::LoadDownloadSettings(DownSvrDownloadSettings& out) {
  xAutoLock lock(&m_lock);
  xIniFile ini(IniPath(kMainFile));
  m_download = DownSvrDownloadSettings();
  m_download.nMode = ini.GetInt(L"DOWNLOAD", L"Mode", 0);
  m_download.nMaxDevice = ini.GetInt(L"DOWNLOAD", L"MaxDevice", 10);
  m_download.nMaxFile = ini.GetInt(L"DOWNLOAD", L"MaxFile", 64);
  m_download.nFilePreDevice = ini.GetInt(L"DOWNLOAD", L"FilePreDevice", 2);
  m_download.nMaxDay = ini.GetInt(L"DOWNLOAD", L"MaxDay", 3);
  // Kept in a local until it has been adjusted: 3 and -1 both become 5, 7 stays 7, and 0 stays 0.
  int32_t maxFailed = ini.GetInt(L"DOWNLOAD", L"MaxFailed", 5);
  m_nMaxHttpSession = ini.GetInt(L"DOWNLOAD", L"MaxHttpSession", 1024);
  m_nMaxHttpReqDownFile = ini.GetInt(L"DOWNLOAD", L"MaxHttpReqDownFile", 256);
  m_nMaxHttpReqDownFilePerIPAddr = ini.GetInt(L"DOWNLOAD", L"MaxHttpReqDownFilePerIPAddr", 16);
  m_nIsHttpReqDownloadFileAESEnable =
      ini.GetInt(L"DOWNLOAD", L"IsHttpReqDownloadFileAESEnable", 1);
  m_nHttpClientSessionIdleTimeoutSeconds =
      ini.GetInt(L"DOWNLOAD", L"HttpClientSessionIdleTimeoutSeconds", 180);
  m_nDownFileTaskReservedDays = ini.GetInt(L"DOWNLOAD", L"DownFileTaskReservedDays", 90);
  m_nIsMuxcoreDebugEnable = ini.GetInt(L"DOWNLOAD", L"IsMuxcoreDebugEnable", 0);
  m_nOutOfMemorySizeMB = ini.GetInt(L"DOWNLOAD", L"OutOfMemorySizeMB", 1000);
  std::wstring skip = ini.GetString(L"DOWNLOAD", L"SkipSearchTimeOut", L"1");

  // 0 means never give up; any other value below 5 would give up too early.
  m_nMaxFailed = (maxFailed != 0 && maxFailed < 5) ? 5 : maxFailed;

  // Cleared first, so that values removed from the file disappear on a reload. "1&3&&3" gives the
  // set {1, 3}: the empty piece is skipped and the duplicate collapses.
  m_setSkipSearchTimeOut.clear();
  std::vector<std::wstring> pieces;
  SplitStringW(skip.c_str(), L'&', pieces);
  for (const std::wstring& piece : pieces)
    if (!piece.empty()) m_setSkipSearchTimeOut.insert(xStrToInt(piece, 0));

  out = m_download;
  return true;
}

int32_t CDownSvrSettings::GetMaxFailed() {
  xAutoLock lock(&m_lock);
  return m_nMaxFailed;
}

bool CDownSvrSettings::IsSkipSearchTimeOut(int32_t value) {
  xAutoLock lock(&m_lock);
  return m_setSkipSearchTimeOut.count(value) != 0;
}

// Returns a copy made under the lock, so the caller can iterate over it while a reload replaces
// the member.
std::set<int32_t> CDownSvrSettings::GetSkipSearchTimeOut() {
  xAutoLock lock(&m_lock);
  return m_setSkipSearchTimeOut;
}

DownSvrDownloadSettings CDownSvrSettings::GetDownloadSettings() {
  xAutoLock lock(&m_lock);
  return m_download;
}
