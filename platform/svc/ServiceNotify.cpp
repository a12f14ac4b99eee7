/*
 * Maps service states to systemd notification messages and sends them over the socket named in the
 * environment.
 */
#include "platform/svc/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "platform/svc/ServiceStatus.h"

bool IsStartedByServiceManager() {
  const char* socket = getenv("NOTIFY_SOCKET");
  return socket && *socket;
}

bool NotifyServiceState(DWORD state) {
  const char* message = nullptr;
  switch (state) {
    case SERVICE_START_PENDING: message = "STATUS=Starting"; break;
    case SERVICE_RUNNING: message = "READY=1\nSTATUS=Running"; break;
    case SERVICE_STOP_PENDING: message = "STOPPING=1\nSTATUS=Stopping"; break;
    case SERVICE_STOPPED: message = "STATUS=Stopped"; break;
    default: return false;
  }
  // The 0 keeps NOTIFY_SOCKET in the environment for later reports; without that variable
  // sd_notify returns 0, giving false.
  return sd_notify(0, message) > 0;
}
