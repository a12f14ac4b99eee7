// Small helpers around platform servers: peer versions, server IDNOs, address lists.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/netwire/NetSockUtils.h"

// Kinds 1 and 3 accept "V3.0.1.2 120109"; kind 2 also "v6.10.0.1 121219".
bool CheckPeerVersion(int kind, const char* text);
// The server type's letter and index + 1 ("D1" for type 7, index 0); "1" for other types.
std::string MakeServerIDNO(int serverType, int index);

// Offsets of the address texts in the login library's server record.
#define SVR_RECORD_ADDR_OFFSET 0
#define SVR_RECORD_ADDR_LEN 128
#define SVR_RECORD_LAN_OFFSET 128
#define SVR_RECORD_WAN_OFFSET 160
#define SVR_RECORD_IP_LEN 32
#define SVR_RECORD_MIN_SIZE 192

// The record's addresses at 128, 160 and 0, without repeats of the first; the preferred
// address, when listed, goes to the front.
void BuildAddressList(std::vector<std::string>* list, const void* serverRecord,
                      const char* preferred);
// Tries each address for 5000 ms until one connects or the stop flag is set.
int ConnectToAnyAddress(SOCKET* s, const std::vector<std::string>& list, WORD port,
                        const std::atomic<bool>* stop);
