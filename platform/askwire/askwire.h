// askwire: the request library. The service tells it this server's Wi-Fi (WLAN) address,
// which the login server reported; requests it answers carry that address.
#pragma once

#include <cstdint>
#include <string>

struct ASKWIRE_WLAN_ADDR {
  std::string ip1;
  std::string ip2;
  uint16_t port = 0;
  bool set = false;  // false until the first ASKWIRE_SetSvrWLanAddr
};

int ASKWIRE_SetSvrWLanAddr(const char* ip1, const char* ip2, uint16_t port);
ASKWIRE_WLAN_ADDR ASKWIRE_GetSvrWLanAddr();
