/*
 * Holds the library's single SignonState and the functions that set it up and read it. The first
 * SIGNON_Initialize picks the settings file and reads the identity; the last SIGNON_UnInitialize
 * stops the login. The getters return copies taken under the state's mutex, each with its own
 * lock, so two calls in a row may straddle a change made by the login thread.
 */
#include "platform/signon/signon.h"

#include <unistd.h>

#include <climits>

#include "platform/signon/SignonLogin.h"
#include "platform/signon/SignonState.h"

namespace {

// The parent of the program folder, with a trailing "/".
std::string ProgramParentDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  // readlink adds no NUL, so the length comes from its result.
  std::string exe(path, static_cast<size_t>(n));
  std::string dir = exe.substr(0, exe.rfind('/'));
  size_t cut = dir.rfind('/');
  // From /opt/svc/bin/gate, dir is /opt/svc/bin and the result /opt/svc/.
  return cut == std::string::npos ? "./" : dir.substr(0, cut + 1);
}

}  // namespace

SignonState& GetSignonState() {
  static SignonState* state = new SignonState;  // outlives every static that may log in
  return *state;
}

int SIGNON_Initialize(int serverType, const char* baseName, int instance) {
  SignonState& s = GetSignonState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Only the first call's arguments count; later ones just raise the counter.
  if (s.initCount++ > 0) return 0;
  s.serverType = serverType;
  s.instance = instance < 0 ? 0 : instance;
  s.settingsFile = ProgramParentDir() + (baseName ? baseName : "") + ".ini";
  s.idno = ReadSignonSettings(s.settingsFile, s.serverType, s.instance).idno;
  return 0;
}

int SIGNON_UnInitialize() {
  SignonState& s = GetSignonState();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.initCount == 0) return 1;
    if (--s.initCount > 0) return 0;
  }
  // Called after the lock is released, because SIGNON_StopLogin takes the same mutex.
  SIGNON_StopLogin();
  return 0;
}

int SIGNON_SetSettingsFile(const char* path) {
  if (!path || !*path) return 1;
  SignonState& s = GetSignonState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A running login keeps the settings it started with.
  s.settingsFile = path;
  s.idno = ReadSignonSettings(s.settingsFile, s.serverType, s.instance).idno;
  return 0;
}

namespace {
// One field of the login state, read under its lock.
template <class T>
T ReadLocked(T SignonState::*field) {
  SignonState& s = GetSignonState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.*field;
}
}  // namespace

std::string SIGNON_GetIDNO() {
  return ReadLocked(&SignonState::idno);
}

void SIGNON_SetIDNO(const std::string& idno) {
  SignonState& s = GetSignonState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.idno = idno;
}

std::string SIGNON_GetSession() {
  return ReadLocked(&SignonState::session);
}

int SIGNON_GetLoginSuc() {
  return ReadLocked(&SignonState::loginSuc);
}

std::string SIGNON_GetSvrIP() {
  return ReadLocked(&SignonState::svrIp);
}

uint16_t SIGNON_GetSvrPort() {
  return ReadLocked(&SignonState::svrPort);
}

sockaddr_in SIGNON_GetSvrAddr() {
  return ReadLocked(&SignonState::loginAddr);
}

uint32_t SIGNON_GetSvrConfig() {
  return ReadLocked(&SignonState::config);
}

uint32_t SIGNON_GetSvrID() {
  return ReadLocked(&SignonState::svrId);
}

void SIGNON_SetPeriods(DWORD timerMs, DWORD firstRetryMs, DWORD maxRetryMs, DWORD keepAliveMs) {
  SignonState& s = GetSignonState();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Zero becomes 1 throughout, since a zero pause would stay zero however often it doubles.
  s.periods.timerMs = timerMs ? timerMs : 1;
  s.periods.firstRetryMs = firstRetryMs ? firstRetryMs : 1;
  // Compared with the corrected first pause: 5000 and 2000 give 5000 for both.
  s.periods.maxRetryMs = maxRetryMs < s.periods.firstRetryMs ? s.periods.firstRetryMs : maxRetryMs;
  s.periods.keepAliveMs = keepAliveMs ? keepAliveMs : 1;
}
