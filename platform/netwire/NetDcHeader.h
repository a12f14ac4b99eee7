// The older header form of the platform, beginning with "@@@dc".
#pragma once

#include "platform/win/WinTypes.h"

#define NET_DC_MARK "@@@dc"
#define NET_DC_MARK_LEN 5
#define NET_DC_HEADER_LEN 20
#define NET_DC_REQUEST_TYPE 16

// True when the buffer begins with the five mark characters.
bool IsDcHeader(const BYTE* buf);
// Byte 5: the two bits 01 above the 6-bit type.
BYTE MakeDcTypeByte(BYTE type);
// The 20-byte request form: mark, type 16, length = payload + 20, two caller values.
void InitDcRequestHeader(BYTE* head, DWORD payloadLen, DWORD param1, DWORD param2);
// A type byte of 64 or more: the u32 at 8; below: the u16 at 3 gives the upper 16 bits.
DWORD GetDcMsgLength(const BYTE* head);
