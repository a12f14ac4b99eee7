// pullkit: downloads of recordings from devices. So far the library's start and end, and
// the server-directed management call that the message server passes through.
#pragma once

#include <cstdint>

int PULLKIT_Initialize(int gatewayAddrFromDB, int devTypeFromDB);
int PULLKIT_UnInitialize();
// Management request of the server-directed download; nothing is managed yet: 0.
int PULLKIT_ManageDown(void* server, intptr_t param1, intptr_t param2);
