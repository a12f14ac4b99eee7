/*
 * Holds the recorder network address under a mutex; a port of 0 means none is set, and the lookup
 * then falls back to mediaquay's directory server.
 */
#include "platform/pullkit/PullkitDevSvr.h"

#include <mutex>

#include "platform/mediaquay/mediaquay.h"
#include "platform/pullkit/pullkit.h"

namespace {
std::mutex g_mutex;
PullkitDevSvr& DevSvr() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* svr = new PullkitDevSvr;
  return *svr;
}
}  // namespace

int PULLKIT_SetDevSvr(const char* ip, uint16_t port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DevSvr().ip = ip ? ip : "";
  DevSvr().port = port;
  return 0;
}

PullkitDevSvr PullkitGetDevSvr() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (DevSvr().port != 0) return DevSvr();
  }
  const MEDIAQUAY_DIR_SVR dir = MEDIAQUAY_GetDirSvr();
  return PullkitDevSvr{dir.ip, dir.port};
}
