// The library's process-wide state: what the login learned, and the settings it uses.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/WinTypes.h"

class SignonLogin;

struct SignonPeriods {
  DWORD timerMs = 1000;
  DWORD firstRetryMs = 1000;
  DWORD maxRetryMs = 30000;
  DWORD keepAliveMs = 10000;
};

struct SignonState {
  std::mutex mutex;
  int initCount = 0;
  int serverType = 0;
  int instance = 0;
  std::string settingsFile;
  SignonPeriods periods;

  // Learned at login; cleared when the connection goes.
  std::string idno;
  std::string session;
  int loginSuc = 0;
  std::string svrIp;
  uint16_t svrPort = 0;
  sockaddr_in loginAddr{};
  uint32_t config = 0;
  uint32_t svrId = 0;

  std::unique_ptr<SignonLogin> login;  // the running login, if any
};

SignonState& GetSignonState();
