/*
 * Turns a media download request into a filerelay transfer on the client's own connection. A
 * message is checked by subtype and length, then its session is looked up in the database, and
 * only a known user reaches the step where the request's kind chooses the file or the playback
 * path. Both paths allocate the transfer, send the acknowledgement and then run the transfer, so
 * the client is told the result before the run begins. The end of a playback transfer comes back
 * through a callback that writes to the user log.
 */
#include "service/host/CMsgClientMedia.h"

#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "platform/portgate/portgate.h"
#include "platform/tablewell/tablewell.h"
#include "service/dbaccess/CDBLogBase.h"
#include "service/core/DownSvrUtils.h"
#include "platform/netwire/NetMsgHeader.h"
#include "platform/netwire/NetMsgTypes.h"

namespace {

constexpr int kUserLogMediaDown = 3;
constexpr int kUserLogFinished = 6;
constexpr int kUserLogNotFinished = 12;

// A field without a NUL is taken whole: 32 filled bytes give a text of 32 characters, and the scan
// does not run into the next field.
std::string FieldText(const BYTE* p, size_t size) {
  const char* text = reinterpret_cast<const char*>(p);
  return std::string(text, strnlen(text, size));
}

// Copied bytewise because a field of the payload need not be aligned for a 32-bit read.
uint32_t ReadU32(const BYTE* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

bool ParseMediaDownRequest(const BYTE* data, uint32_t len, MediaDownRequest* req) {
  // One test covers all the fixed offsets below: the last field starts at 360 and ends at 364.
  // Bytes beyond that are ignored.
  if (!data || len < kMediaDownRequestLen) return false;
  req->nKind = ReadU32(data);
  req->strDev = FieldText(data + 4, 32);
  req->strFile = FieldText(data + 36, 320);
  req->nParam1 = ReadU32(data + 356);
  req->nParam2 = ReadU32(data + 360);
  return true;
}

CMsgClientMedia::CMsgClientMedia() { GetUserLogWriter()->OpenLog(); }

void CMsgClientMedia::OnMessage(PortgateMessage* msg) {
  if (!msg || !msg->pHead || msg->pHead->wSubType != NET_SUB_MEDIA_DOWN) return;
  MediaDownRequest req;
  if (!ParseMediaDownRequest(msg->pData, msg->nDataLen, &req)) return;
  const std::string session(msg->pHead->szSession,
                            strnlen(msg->pHead->szSession, NET_MSG_SESSION_LEN));
  int userId = 0;
  if (!GetUserIdBySession(session, &userId)) {
    GetFileLogger()->WriteLog(2, "CMsgClientMedia::OnMessage: unknown session %s refused",
                              MaskSession(session.c_str(), session.size()).c_str());
    PORTGATE_SendResponse(msg, NET_SUB_MEDIA_DOWN_ACK, kResultNoUser, nullptr, 0);
    return;
  }
  DoMediaDownload(userId, msg, req);
}

bool CMsgClientMedia::GetUserIdBySession(const std::string& session, int* userId) {
  if (session.empty()) return false;
  CDBRecdset rs(nullptr);
  // The session text comes from the message, so it is escaped before it goes between the quotes; a
  // quote in it would otherwise end the literal.
  const std::string sql =
      xFormatA("select UserID from user_session where Session='%s'",
               DownSvrUtils::EscapeSqlString(session).c_str());
  // A failed query and a session without a row give the same answer, so the caller refuses both.
  // The user id is written on success only.
  if (!rs.Open(sql.c_str(), false) || rs.IsEOF()) return false;
  *userId = rs.GetLong("UserID");
  return true;
}

void CMsgClientMedia::DoMediaDownload(int userId, PortgateMessage* msg,
                                      const MediaDownRequest& req) {
  CFileLogger* log = GetFileLogger();
  // This masked text is for the log; the allocation calls get the file text as it was received.
  const std::string file = MaskSession(req.strFile.c_str(), req.strFile.size());
  FILERELAY_HANDLE handle = nullptr;
  BYTE result = 0;
  if (req.nKind == kKindFile) {
    log->WriteLog(2, "CMsgClientMedia::DoMediaDownload, File download,  File=%s, Param1=%d, Param2=%d",
                  file.c_str(), static_cast<int>(req.nParam1), static_cast<int>(req.nParam2));
    // A failed allocation leaves a nonzero result, which goes out in the acknowledgement and keeps
    // the run call below from using the handle.
    if (FILERELAY_AllocFileDown(&handle, req.strFile.c_str(), 0, req.nParam1, req.nParam2) != 0) {
      result = GPS_ERR_SVR_BUSY;
      log->WriteLog(2, "CMsgClientMedia::DoMediaDownload: GPS_ERR_SVR_BUSY");
    }
    PORTGATE_SendResponse(msg, NET_SUB_MEDIA_DOWN_ACK, result, nullptr, 0);
    if (result == 0)
      FILERELAY_RunFileDown(handle, msg->hConn);
    else
      log->WriteLog(2, "CMsgClientMedia::DoMediaDownload: PORTGATE_SendResponse failed(%d)", result);
  } else if (req.nKind == kKindPlayback) {
    log->WriteLog(2, "CMsgClientMedia::DoMediaDownload[MEDIA_DOWNLOAD_TYPE_PLAYBACK], Playback download");
    int ret;
    // The finish callback is registered before the run, so that even a very short transfer is
    // logged at its end. A negative user id takes the other branch, which registers no callback
    // and so leaves no user log entry.
    if (userId >= 0) {
      ret = FILERELAY_AllocRecDown(&handle, req.strFile.c_str(), userId, req.strDev.c_str());
      if (ret == 0) FILERELAY_RegFinishCB(handle, &CMsgClientMedia::OnMediaDownFinished, this);
    } else {
      ret = FILERELAY_AllocRecDown(&handle, req.strFile.c_str(), 1, "");
    }
    if (ret != 0) {
      result = GPS_ERR_SVR_BUSY;
      log->WriteLog(2, "CMsgClientMedia::DoMediaDownload[MEDIA_DOWNLOAD_TYPE_PLAYBACK]: GPS_ERR_SVR_BUSY");
    }
    PORTGATE_SendResponse(msg, NET_SUB_MEDIA_DOWN_ACK, result, nullptr, 0);
    if (result == 0) {
      const int run = FILERELAY_RunRecDown(handle, msg->hConn);
      log->WriteLog(2, "CMsgClientMedia::DoMediaDownload[MEDIA_DOWNLOAD_TYPE_PLAYBACK]: FILERELAY_RunRecDown nRet=%d", run);
    } else {
      log->WriteLog(2, "CMsgClientMedia::DoMediaDownload[MEDIA_DOWNLOAD_TYPE_PLAYBACK]: PORTGATE_SendResponse failed(%d)", result);
    }
  } else {
    PORTGATE_SendResponse(msg, NET_SUB_MEDIA_DOWN_ACK, kResultUnknownKind, nullptr, 0);
  }
}

void CMsgClientMedia::OnMediaDownFinished(const FILERELAY_FINISH_INFO* info, void* context) {
  // The handler may be gone by the time a transfer ends: the entry touches nothing of it.
  if (!context || !info) return;
  // A nonzero nFinished is logged as 3 with 6, a zero one as 3 with 12.
  AddUserLog(info->nUserID, kUserLogMediaDown,
             info->nFinished ? kUserLogFinished : kUserLogNotFinished, info->pszDevIDNO,
             info->pszParam1, info->pszParam2, info->pszParam3, info->pszParam4, info->pTime);
}
