#include "service/host/DownSvrSettingsAccess.h"

// Until the settings object lands: its defaults.
namespace DownSvrSettingsAccess {

int GetDownFileTaskReservedDays() { return 90; }

int GetMaxFailed() { return 5; }

}  // namespace DownSvrSettingsAccess
