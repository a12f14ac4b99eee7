/*
 * Forwards setting reads to the registered CDownSvrSettings object, or answers with the table
 * defaults while none is registered. Each reader loads the shared pointer once, then tests and
 * uses that copy, so a Register call in between cannot turn it null halfway.
 */
#include "service/core/DownSvrSettingsAccess.h"

#include <atomic>
#include <set>

#include "foundation/xTextConvert.h"
#include "service/core/CDownSvrSettings.h"

namespace DownSvrSettingsAccess {

namespace {
std::atomic<CDownSvrSettings*> g_settings{nullptr};
}

// The pointer is not owned: the object has to stay alive while readers may use it. Registering
// null brings the defaults back.
void Register(CDownSvrSettings* settings) { g_settings.store(settings); }

int GetMaxFailed() {
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->GetMaxFailed() : DownSvrDefaults::kMaxFailed.def;
}

int GetMaxDay() {
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->GetDownloadSettings().nMaxDay : DownSvrDefaults::kMaxDay.def;
}

bool IsSkipSearchTimeOut(int fileAttr) {
  CDownSvrSettings* s = g_settings.load();
  if (s != nullptr) return s->IsSkipSearchTimeOut(fileAttr);
  // Built once, on first use, by the same parser as the stored text; the default text "1" gives a
  // set holding just 1.
  static const std::set<int32_t> kDefault = CDownSvrSettings::ParseSkipSearchTimeOut(
      xUtf8ToWide(DownSvrDefaults::kSkipSearchTimeOut.def));
  return kDefault.count(fileAttr) != 0;
}

int GetAutoDownNetworkSupport() {
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->m_nAutoDownNetworkSupport : DownSvrDefaults::kAutoDownNetworkSupport.def;
}

std::string GetServerIDNO() {
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->m_strServerIDNO : std::string(DownSvrDefaults::kServerIDNO.def);
}

// The member's value once the settings exist, the table's default before.
#define NOLT_SETTING_GETTER(Name)                                              \
  int Get##Name() {                                                            \
    CDownSvrSettings* s = g_settings.load();                                   \
    return s != nullptr ? s->m_n##Name.load() : DownSvrDefaults::k##Name.def;  \
  }

// The name is pasted into both the member and the default, so MaxHttpSession needs
// m_nMaxHttpSession and kMaxHttpSession. The member must have load(), so a plain int32_t such as
// m_nAutoDownNetworkSupport needs a getter written out.
NOLT_SETTING_GETTER(DownFileTaskReservedDays)
NOLT_SETTING_GETTER(MaxHttpSession)
NOLT_SETTING_GETTER(MaxHttpReqDownFile)
NOLT_SETTING_GETTER(MaxHttpReqDownFilePerIPAddr)
NOLT_SETTING_GETTER(HttpClientSessionIdleTimeoutSeconds)
NOLT_SETTING_GETTER(IsHttpReqDownloadFileAESEnable)
NOLT_SETTING_GETTER(OutOfMemorySizeMB)
NOLT_SETTING_GETTER(IsMuxcoreDebugEnable)

#undef NOLT_SETTING_GETTER

bool LoadDownloadSettings(DownSvrDownloadSettings& out) {
  CDownSvrSettings* s = g_settings.load();
  if (s != nullptr) return s->LoadDownloadSettings(out);
  using namespace DownSvrDefaults;
  // The values go in by position and must follow the field order of the struct: MaxDay 3,
  // MaxDevice 10, MaxFile 64, FilePreDevice 2, Mode 0.
  out = DownSvrDownloadSettings{kMaxDay.def, kMaxDevice.def, kMaxFile.def, kFilePreDevice.def, kMode.def};
  return true;
}

}  // namespace DownSvrSettingsAccess
