// Stand-in for the buffer library: send buffers for messages the service builds itself.
#pragma once

#include <cstddef>

#include "platform/win/WinTypes.h"

#define BUFYARD_NETIO_SIZE 4096

// The 28-byte descriptor: the buffer, its capacity, and the length the caller fills in.
#pragma pack(push, 4)
struct NETIO_BUFFER {
  BYTE* pBuf;
  WORD wSize;   // capacity of pBuf
  WORD wLen;    // bytes of the message, set by the caller
  BYTE reserved[16];
};
#pragma pack(pop)
static_assert(sizeof(NETIO_BUFFER) == 28, "NETIO_BUFFER layout");
static_assert(offsetof(NETIO_BUFFER, wLen) == 10, "NETIO_BUFFER layout");

// Gives the descriptor a zeroed buffer of BUFYARD_NETIO_SIZE bytes; 0 on success.
int BUFYARD_GetNetIOBuffer(NETIO_BUFFER* desc);
// Frees the descriptor's buffer (the library that sends it does so) and clears it.
void BUFYARD_FreeNetIOBuffer(NETIO_BUFFER* desc);
