// One file being downloaded, as the status reply (type 0x44, subtype 14) carries it:
// 716 bytes, little-endian, texts zero-terminated within their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

#pragma pack(push, 1)
struct DownRecInfo {
  char szDevIDNO[40];
  char szDevFile[260];
  DWORD dwFileLen;
  SYSTEMTIME tmStart;  // local
  char szLocalFile[260];
  DWORD dwSpeedKB;
  DWORD dwDownLen;
  char szVehiName[64];
  char szDevIP[64];
};
#pragma pack(pop)
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME layout");
static_assert(sizeof(DownRecInfo) == 716, "DownRecInfo layout");
static_assert(offsetof(DownRecInfo, dwFileLen) == 300, "DownRecInfo layout");
static_assert(offsetof(DownRecInfo, szLocalFile) == 320, "DownRecInfo layout");
static_assert(offsetof(DownRecInfo, szVehiName) == 588, "DownRecInfo layout");
static_assert(offsetof(DownRecInfo, szDevIP) == 652, "DownRecInfo layout");
