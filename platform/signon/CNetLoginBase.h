// The sink that the login library calls back, all on its own login thread. The login
// result, the timer and a session reset must be handled; the notifications do nothing
// unless a sink wants them.
#pragma once

#include <cstdint>

class CNetLoginBase {
 public:
  virtual ~CNetLoginBase() = default;

  // After every login attempt: 0 is success, 5 a refused credential, others failures.
  // The second value is the number of the attempt since the login started.
  virtual void OnLogin(int result, int attempt) = 0;
  // Periodically (about once a second) while logged in, the first call right after the
  // login.
  virtual void OnTimer() = 0;
  // The login server has given this server a new session.
  virtual void OnSessionReset() = 0;

  // Code 2: this server's information has changed on the login server.
  virtual void OnServerNotify(int /*code*/) {}
  // Kinds 2 and 3: the device has been taken from this server or removed.
  virtual void OnDeviceNotify(int /*kind*/, const char* /*devIdno*/) {}
  // The login server changed this server's configuration word.
  virtual void OnConfigChanged(uint32_t /*config*/) {}
};
