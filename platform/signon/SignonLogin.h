// The login thread: connect, log in, serve the connection, and start again after a pause.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/signon/CNetLoginBase.h"
#include "platform/signon/SignonState.h"

struct SignonSettings {
  int serverType = 0;
  std::string idno;
  std::string key;
  std::string loginIp = "127.0.0.1";
  uint16_t loginPort = 6600;
  SignonPeriods periods;
};

// What signon reads from its settings file at each start.
SignonSettings ReadSignonSettings(const std::string& file, int serverType, int instance);

class SignonLogin {
 public:
  SignonLogin(CNetLoginBase* sink, SignonSettings settings);
  ~SignonLogin();  // stops and joins
  SignonLogin(const SignonLogin&) = delete;
  SignonLogin& operator=(const SignonLogin&) = delete;

  void Start();
  void Stop();

 private:
  void Run();
  // Logs in on a fresh connection; the login result.
  int Login(int fd);
  // Serves a logged-in connection until it goes or the stop comes.
  void Serve(int fd);
  // Handles the complete messages at the front of the receive buffer; false on a bad one.
  bool HandleMessages();
  void HandleMessage(uint16_t subType, const uint8_t* payload, size_t len);
  // Waits up to ms for the socket (or only for the stop when fd < 0), firing the timer
  // when due; 1 readable, 0 time-out, -1 stop.
  int Wait(int fd, int64_t ms);
  void FireTimerWhenDue();
  bool SendMessage(int fd, uint16_t subType, const void* payload, size_t len);
  void ClearLogin();

  CNetLoginBase* m_sink;
  SignonSettings m_settings;
  int m_wakeFd = -1;  // eventfd: the stop
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  bool m_loggedIn = false;  // the timer runs only then
  int64_t m_lastTimer = 0;
  std::vector<uint8_t> m_rx;
  int m_attempt = 0;
};
