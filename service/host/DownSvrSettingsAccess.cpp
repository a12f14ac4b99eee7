/*
 * Gives settings to callers that hold no settings object, through one atomic pointer. Each getter
 * asks the registered object, or returns a built-in default while none is registered. Registering
 * null brings the defaults back.
 */
#include "service/host/DownSvrSettingsAccess.h"

#include <atomic>

#include "service/host/CDownSvrSettings.h"

namespace DownSvrSettingsAccess {

namespace {
std::atomic<CDownSvrSettings*> g_settings{nullptr};
}

void Register(CDownSvrSettings* settings) { g_settings.store(settings); }

int GetDownFileTaskReservedDays() {
  // Loaded once per call, so the null test and the use see the same pointer even if Register runs
  // in between. The object itself must outlive calls in progress.
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->m_nDownFileTaskReservedDays.load() : 90;
}

int GetMaxFailed() {
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->GetMaxFailed() : 5;
}

std::string GetServerIDNO() {
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->m_strServerIDNO : std::string("D1");
}

// Each use defines one getter; the member must be an atomic, or otherwise offer load().
#define NOLT_SETTING_GETTER(Name, member, def)        \
  int Name() {                                       \
    CDownSvrSettings* s = g_settings.load();         \
    return s != nullptr ? s->member.load() : (def);  \
  }

NOLT_SETTING_GETTER(GetMaxHttpSession, m_nMaxHttpSession, 1024)
NOLT_SETTING_GETTER(GetMaxHttpReqDownFile, m_nMaxHttpReqDownFile, 256)
NOLT_SETTING_GETTER(GetMaxHttpReqDownFilePerIPAddr, m_nMaxHttpReqDownFilePerIPAddr, 16)
NOLT_SETTING_GETTER(GetHttpClientSessionIdleTimeoutSeconds,
                    m_nHttpClientSessionIdleTimeoutSeconds, 180)
NOLT_SETTING_GETTER(GetIsHttpReqDownloadFileAESEnable, m_nIsHttpReqDownloadFileAESEnable, 1)
NOLT_SETTING_GETTER(GetIsMuxcoreDebugEnable, m_nIsMuxcoreDebugEnable, 0)

#undef NOLT_SETTING_GETTER

bool LoadDownloadSettings(DownSvrDownloadSettings& out) {
  CDownSvrSettings* s = g_settings.load();
  if (s != nullptr) return s->LoadDownloadSettings(out);
  // With no object registered the result is fixed and the call succeeds.
  out = DownSvrDownloadSettings{3, 10, 64, 2, 0};
  return true;
}

}  // namespace DownSvrSettingsAccess
