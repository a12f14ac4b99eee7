/*
 * Fills a GUID from random libuuid bytes, most significant first: 00 11 22 33 gives Data1
 * 0x00112233.
 */
#include "platform/win/WinGuid.h"

#include <uuid/uuid.h>

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  uuid_t u;
  uuid_generate_random(u);
  guid->Data1 = (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
  guid->Data2 = uint16_t((u[4] << 8) | u[5]);
  guid->Data3 = uint16_t((u[6] << 8) | u[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = u[8 + i];
  return S_OK;
}
