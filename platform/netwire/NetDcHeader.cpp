/*
 * Writes and recognises the 20-byte header with little-endian fields. The request builder sets bit
 * 6 of byte 5 (type 16 becomes 0x50), so GetDcMsgLength takes the whole u32 at byte 8 for such
 * headers.
 */
#include "platform/netwire/NetDcHeader.h"

#include <cstring>

namespace {
DWORD ReadU32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | DWORD(p[3]) << 24; }
void WriteU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
}  // namespace

bool IsDcHeader(const BYTE* buf) { return memcmp(buf, NET_DC_MARK, NET_DC_MARK_LEN) == 0; }

BYTE MakeDcTypeByte(BYTE type) { return (type & 0x3F) | 0x40; }

void InitDcRequestHeader(BYTE* head, DWORD payloadLen, DWORD param1, DWORD param2) {
  memset(head, 0, NET_DC_HEADER_LEN);
  memcpy(head, NET_DC_MARK, NET_DC_MARK_LEN);
  head[5] = MakeDcTypeByte(NET_DC_REQUEST_TYPE);
  WriteU32(head + 8, payloadLen + NET_DC_HEADER_LEN);
  WriteU32(head + 12, param1);
  WriteU32(head + 16, param2);
}

DWORD GetDcMsgLength(const BYTE* head) {
  DWORD len = ReadU32(head + 8);
  if (head[5] >= 64) return len;
  // With bytes 3 and 4 holding 1 and 0 and a u32 of 0x14, the length is 0x10014.
  DWORD upper = head[3] | head[4] << 8;
  return upper << 16 | (len & 0xFFFF);
}
