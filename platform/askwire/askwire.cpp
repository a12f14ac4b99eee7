/*
 * Holds one process-wide address record behind a mutex; readers get a copy that a later set cannot
 * change.
 */
#include "platform/askwire/askwire.h"

#include <mutex>

namespace {

std::mutex g_mutex;
ASKWIRE_WLAN_ADDR& Addr() {
  // Never deleted, so code running during static destruction can still use it.
  static ASKWIRE_WLAN_ADDR* addr = new ASKWIRE_WLAN_ADDR;
  return *addr;
}

}  // namespace

int ASKWIRE_SetSvrWLanAddr(const char* ip1, const char* ip2, uint16_t port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ASKWIRE_WLAN_ADDR& a = Addr();
  a.ip1 = ip1 ? ip1 : "";
  a.ip2 = ip2 ? ip2 : "";
  a.port = port;
  a.set = true;
  return 0;
}

ASKWIRE_WLAN_ADDR ASKWIRE_GetSvrWLanAddr() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Addr();
}
