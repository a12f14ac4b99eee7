// Media download requests of platform clients (type 3, subtype 5), carried out by filerelay.
// A request whose session names no user is refused and transfers nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/filerelay/filerelay.h"
#include "service/host/CNetServBase.h"
#include "service/core/xSafeMemoryCheck.h"

// The request payload, little-endian; texts end at their NUL or their field's end.
struct MediaDownRequest {
  uint32_t nKind = 0;   // 3 file, 5 playback
  std::string strDev;   // 32 bytes at 4
  std::string strFile;  // 320 bytes at 36
  uint32_t nParam1 = 0;
  uint32_t nParam2 = 0;
};
constexpr uint32_t kMediaDownRequestLen = 364;
// False when the payload is shorter than the request.
bool ParseMediaDownRequest(const BYTE* data, uint32_t len, MediaDownRequest* req);

class CMsgClientMedia : public CNetMsgProcBase, public xSafeMemoryCheck {
 public:
  static constexpr int kKindFile = 3;
  static constexpr int kKindPlayback = 5;
  static constexpr BYTE kResultUnknownKind = 1;
  // Refused request: the session names no user. The platform's generic failure.
  static constexpr BYTE kResultNoUser = 1;

  CMsgClientMedia();

  void OnMessage(PortgateMessage* msg) override;
  static bool GetUserIdBySession(const std::string& session, int* userId);
  void DoMediaDownload(int userId, PortgateMessage* msg, const MediaDownRequest& req);
  static void OnMediaDownFinished(const FILERELAY_FINISH_INFO* info, void* context);
};
