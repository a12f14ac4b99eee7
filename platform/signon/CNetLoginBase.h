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

  // Notifications of the login protocol that this system does not use, in the order of the
  // interface's slots; the login library never calls them.
  virtual void OnNotify4(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify5(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify6(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify7(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify8(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify9(const void* /*data*/, int /*length*/) {}
  // Code 2: this server's information has changed on the login server.
  virtual void OnServerNotify(int /*code*/) {}
  // Kinds 2 and 3: the device has been taken from this server or removed.
  virtual void OnDeviceNotify(int /*kind*/, const char* /*devIdno*/) {}
  virtual void OnNotify12(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify13(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify14(const void* /*data*/, int /*length*/) {}
  // The login server changed this server's configuration word.
  virtual void OnConfigChanged(uint32_t /*config*/) {}
  virtual void OnNotify16(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify17(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify18(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify19(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify20(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify21(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify22(const void* /*data*/, int /*length*/) {}
  virtual void OnNotify23(const void* /*data*/, int /*length*/) {}

};
