// Status reports to systemd (sd_notify) for a Type=notify service.
#pragma once

#include "platform/win/WinTypes.h"

// True when systemd started this process as a notify service ($NOTIFY_SOCKET is set).
bool IsStartedByServiceManager();
// Reports a SERVICE_* state: running is READY=1, stop pending is STOPPING=1; false when the
// message could not be sent.
bool NotifyServiceState(DWORD state);
