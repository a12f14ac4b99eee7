// The in-memory progress record of one file being downloaded, filled by its queue item and
// turned into progress rows by the progress mirror. Texts are NUL-terminated, cut to fit.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

struct DownProgressInfo {
  int32_t nSvrID;
  char szDevIDNO[40];
  char szFileName[256];
  uint32_t nChannel;
  uint32_t nRecording;  // 0 or 1
  uint32_t nChannelMask;
  uint32_t nAlarmInfo;
  uint32_t nFileType;
  uint32_t nFileAttr;
  uint32_t nFileLength;
  SYSTEMTIME tmFileBeg;
  SYSTEMTIME tmFileEnd;
  uint32_t nDownLength;
  char szLocalPath[256];
  SYSTEMTIME tmTaskBeg;
  SYSTEMTIME tmTaskEnd;
  uint32_t nSpeedKB;
  uint32_t nStatus;
  uint32_t nError;
  uint32_t nFailCount;
  uint32_t nTimeoutCount;
  char szVehiName[64];
  char szDevIP[64];
  uint32_t nTaskType;
  uint32_t nTaskID;
};
