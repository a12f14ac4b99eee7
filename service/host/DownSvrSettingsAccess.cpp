#include "service/host/DownSvrSettingsAccess.h"

#include <atomic>

#include "service/host/CDownSvrSettings.h"

namespace DownSvrSettingsAccess {

namespace {
std::atomic<CDownSvrSettings*> g_settings{nullptr};
}

void Register(CDownSvrSettings* settings) { g_settings.store(settings); }

int GetDownFileTaskReservedDays() {
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->m_nDownFileTaskReservedDays.load() : 90;
}

int GetMaxFailed() {
  CDownSvrSettings* s = g_settings.load();
  return s != nullptr ? s->GetMaxFailed() : 5;
}

}  // namespace DownSvrSettingsAccess
