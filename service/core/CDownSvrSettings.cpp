/*
 * Loads the service's settings from three ini files while the object is constructed. The codec key
 * goes in first, because the database password may be decrypted with it; network, app, database
 * and download values follow. Only the download section is read again later: LoadDownloadSettings
 * runs under m_lock and rewrites the locked members and the atomics. The other loaders take no
 * lock, so they must stay limited to construction. Sections, keys and defaults come from
 * DownSvrDefaults, except for the section and default of a numbered instance.
 */
#include "service/core/CDownSvrSettings.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/AesCodec.h"
#include "foundation/CFileLogger.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xApplication.h"
#include "foundation/xIniFile.h"
#include "foundation/TextTimeFuncs.h"
#include "foundation/xTextConvert.h"
#include "service/core/AESKeys.h"

namespace {

constexpr char kMainFile[] = "NoltFetchd.ini";
constexpr char kDatabaseFile[] = "database.ini";
constexpr char kAppConfigFile[] = "AppConfig.ini";

using namespace DownSvrDefaults;

int32_t Read(xIniFile& ini, const DownSvrIntSetting& s) {
  return ini.GetInt(xUtf8ToWide(s.section), xUtf8ToWide(s.key), s.def);
}

std::string Read(xIniFile& ini, const DownSvrTextSetting& s) {
  return ini.GetStringA(s.section, s.key, s.def);
}

}  // namespace

// The folder text has to end in a slash, since IniPath appends the file name directly.
CDownSvrSettings::CDownSvrSettings()
    : m_strDir(xGetApplication().GetFolderA() + "../"), m_nInstance(GetInstanceIndex()) {
  Load();
}

CDownSvrSettings::CDownSvrSettings(const std::string& settingsDir, int instanceIndex)
    : m_strDir(settingsDir), m_nInstance(instanceIndex) {
  Load();
}

CDownSvrSettings::~CDownSvrSettings() = default;

std::wstring CDownSvrSettings::IniPath(const char* fileName) const {
  return xUtf8ToWide(m_strDir + fileName);
}

// LoadCodecSettings has to stay ahead of LoadDatabaseSettings, which decrypts with the key and IV
// it sets. The last call is made for the members it fills; its output copy is not needed here.
void CDownSvrSettings::Load() {
  LoadCodecSettings();
  LoadNetworkSettings();
  LoadAppConfig();
  LoadDatabaseSettings();
  DownSvrDownloadSettings ignored;
  LoadDownloadSettings(ignored);
}

// The codec's key and IV are settings whose defaults are the built-in values, which every
// stored encrypted password and handed-out download address was made with.
void CDownSvrSettings::LoadCodecSettings() {
  xIniFile ini(IniPath(kMainFile));
  std::string key = Read(ini, kAESKey);
  std::string iv = Read(ini, kAESIV);
  // Key and IV are accepted or refused as a pair, so a configured key is never combined with a
  // built-in IV.
  if (!SetAESKeyIV(key, iv)) {
    SetAESKeyIV(kAESKey.def, kAESIV.def);
    GetFileLogger()->WriteLog(
        2, "CDownSvrSettings::LoadCodecSettings: AES_KEY and AES_IV must have 16 characters "
           "each, the built-in ones stay");
  }
}

void CDownSvrSettings::LoadNetworkSettings() {
  xIniFile ini(IniPath(kMainFile));
  if (m_nInstance <= 0) {
    m_strServerIDNO = Read(ini, kServerIDNO);
  } else {
    // Instance 1 reads section INSTANCE_1 and falls back to D2, so instances without an entry
    // still get distinct names.
    std::string section = "INSTANCE_" + std::to_string(m_nInstance);
    m_strServerIDNO =
        ini.GetStringA(section, kServerIDNO.key, "D" + std::to_string(m_nInstance + 1));
  }
  m_nNginxStart = Read(ini, kNginxStart);
  // Zero and negative values give the default: ClientPortMaxConnections=0 yields 10000. The test
  // comes before the cast, which would turn -1 into 4294967295.
  const auto positive = [&](const DownSvrIntSetting& setting) {
    const int32_t v = Read(ini, setting);
    return static_cast<uint32_t>(v > 0 ? v : setting.def);
  };
  PortgateServLimits& limits = m_clientPortLimits;
  // Widening to 64 bits before the shift keeps large values whole; 256 MB becomes 268435456 bytes.
  limits.nMaxBufferedBytes = uint64_t(positive(kClientPortMaxBufferedMB)) << 20;
  limits.nMaxConnections = positive(kClientPortMaxConnections);
  limits.nMaxConnectionsPerAddr = positive(kClientPortMaxConnectionsPerAddr);
  // 60 seconds become 60000 ms. The product is formed in 64 bits and capped, so 5000000 seconds
  // end as 4294967295 ms instead of wrapping to a shorter timeout.
  limits.nHeaderTimeoutMs = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t(positive(kClientPortHeaderTimeoutSeconds)) * 1000, UINT32_MAX));
}

void CDownSvrSettings::LoadAppConfig() {
  xIniFile ini(IniPath(kAppConfigFile));
  m_nWifiDownDevAssignmentMode = Read(ini, kWifiDownDevAssignmentMode);
  m_nAutoDownNetworkSupport = Read(ini, kAutoDownNetworkSupport);
  GetFileLogger()->WriteLog(
      2, "CMsgAutoDown::CMsgAutoDown WifiDownDevAssignmentMode=%d, AutoDownNetworkSupport=%d",
      m_nWifiDownDevAssignmentMode, m_nAutoDownNetworkSupport);
}

void CDownSvrSettings::LoadDatabaseSettings() {
  xIniFile ini(IniPath(kDatabaseFile));
  m_nDBType = Read(ini, kDBType);
  m_strDBIP = Read(ini, kDBIP);
  m_strDBUser = Read(ini, kDBUser);
  m_strDBPassword = Read(ini, kDBPassword);
  m_strDBName = Read(ini, kDBName);
  m_nDBPort = Read(ini, kDBPort);
  m_nDBEncrypt = Read(ini, kDBEncrypt);
  // With DBENCRYPT set, whatever the read above gave is taken as Base64 of the encrypted password.
  if (m_nDBEncrypt != 0) {
    // A text that does not decrypt stays as stored; nothing about it is logged.
    std::vector<unsigned char> plain;
    if (DecryptFromBase64(m_strDBPassword, plain, GetAESKey(), GetAESIV(), 128))
      m_strDBPassword.assign(plain.begin(), plain.end());
  }
}

bool CDownSvrSettings::LoadDownloadSettings(DownSvrDownloadSettings& out) {
  // Held during the file reads too, so the locked getters wait and then see one complete set. The
  // atomics are stored one by one, so lock-free readers can meet new and old values side by side.
  xAutoLock lock(&m_lock);
  xIniFile ini(IniPath(kMainFile));
  m_download = DownSvrDownloadSettings();
  m_download.nMode = Read(ini, kMode);
  m_download.nMaxDevice = Read(ini, kMaxDevice);
  m_download.nMaxFile = Read(ini, kMaxFile);
  m_download.nFilePreDevice = Read(ini, kFilePreDevice);
  m_download.nMaxDay = Read(ini, kMaxDay);
  // Kept in a local first, because small values are raised before they reach m_nMaxFailed: 3
  // becomes 5, while 0 and 7 stay as they are.
  int32_t maxFailed = Read(ini, kMaxFailed);
  m_nMaxHttpSession = Read(ini, kMaxHttpSession);
  m_nMaxHttpReqDownFile = Read(ini, kMaxHttpReqDownFile);
  m_nMaxHttpReqDownFilePerIPAddr = Read(ini, kMaxHttpReqDownFilePerIPAddr);
  m_nIsHttpReqDownloadFileAESEnable = Read(ini, kIsHttpReqDownloadFileAESEnable);
  m_nHttpClientSessionIdleTimeoutSeconds = Read(ini, kHttpClientSessionIdleTimeoutSeconds);
  m_nDownFileTaskReservedDays = Read(ini, kDownFileTaskReservedDays);
  m_nIsMuxcoreDebugEnable = Read(ini, kIsMuxcoreDebugEnable);
  m_nOutOfMemorySizeMB = Read(ini, kOutOfMemorySizeMB);
  std::wstring skip = ini.GetString(xUtf8ToWide(kSkipSearchTimeOut.section),
                                    xUtf8ToWide(kSkipSearchTimeOut.key),
                                    xUtf8ToWide(kSkipSearchTimeOut.def));

  // 0 means never give up; any other value below 5 would give up too early.
  m_nMaxFailed = (maxFailed != 0 && maxFailed < 5) ? 5 : maxFailed;

  m_setSkipSearchTimeOut = ParseSkipSearchTimeOut(skip);

  out = m_download;
  return true;
}

std::set<int32_t> CDownSvrSettings::ParseSkipSearchTimeOut(const std::wstring& text) {
  std::set<int32_t> values;
  std::vector<std::wstring> pieces;
  SplitStringW(text.c_str(), L'&', pieces);
  // Empty pieces are skipped so that they add no number, and the set drops duplicates: 1&&4&1
  // gives 1 and 4.
  for (const std::wstring& piece : pieces)
    if (!piece.empty()) values.insert(xStrToInt(piece, 0));
  return values;
}

int32_t CDownSvrSettings::GetMaxFailed() {
  xAutoLock lock(&m_lock);
  return m_nMaxFailed;
}

bool CDownSvrSettings::IsSkipSearchTimeOut(int32_t value) {
  xAutoLock lock(&m_lock);
  return m_setSkipSearchTimeOut.count(value) != 0;
}

// Returns a copy, since a reference would be read after the lock is released, when a reload may be
// replacing the set.
std::set<int32_t> CDownSvrSettings::GetSkipSearchTimeOut() {
  xAutoLock lock(&m_lock);
  return m_setSkipSearchTimeOut;
}

DownSvrDownloadSettings CDownSvrSettings::GetDownloadSettings() {
  xAutoLock lock(&m_lock);
  return m_download;
}
