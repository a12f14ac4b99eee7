// mediaquay: searches of a recorder's files. So far the library's start and end.
#pragma once

int MEDIAQUAY_Initialize(int flags);
int MEDIAQUAY_UnInitialize();

#include <cstdint>
#include <string>

// The directory server that answers searches, and the login session they carry; the login
// link sets both after every successful login.
int MEDIAQUAY_SetDirSvr(const char* ip, uint16_t port);
int MEDIAQUAY_SetSession(const char* session);
struct MEDIAQUAY_DIR_SVR {
  std::string ip;
  uint16_t port = 0;
  std::string session;
};
MEDIAQUAY_DIR_SVR MEDIAQUAY_GetDirSvr();
