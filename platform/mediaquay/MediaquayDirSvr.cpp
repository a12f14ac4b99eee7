/*
 * Keeps one process-wide directory server address and session under a mutex. The setters store a
 * null string as empty, and the getter returns a copy, so callers use it without the lock.
 */
#include <mutex>

#include "platform/mediaquay/mediaquay.h"

namespace {

std::mutex g_mutex;
MEDIAQUAY_DIR_SVR& DirSvr() {
  static MEDIAQUAY_DIR_SVR* svr = new MEDIAQUAY_DIR_SVR;
  return *svr;
}

}  // namespace

int MEDIAQUAY_SetDirSvr(const char* ip, uint16_t port) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DirSvr().ip = ip ? ip : "";
  DirSvr().port = port;
  return 0;
}

int MEDIAQUAY_SetSession(const char* session) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DirSvr().session = session ? session : "";
  return 0;
}

MEDIAQUAY_DIR_SVR MEDIAQUAY_GetDirSvr() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return DirSvr();
}
