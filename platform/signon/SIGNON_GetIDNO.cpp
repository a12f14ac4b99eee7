/*
 * Keeps one process-wide identity string behind a mutex; the getter returns a copy, so callers
 * never share the stored text.
 */
#include <mutex>

#include "platform/signon/signon.h"

namespace {

std::mutex g_mutex;
std::string& Identity() {
  static std::string* idno = new std::string;
  return *idno;
}

}  // namespace

std::string SIGNON_GetIDNO() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Identity();
}

void SIGNON_SetIDNO(const std::string& idno) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Identity() = idno;
}
