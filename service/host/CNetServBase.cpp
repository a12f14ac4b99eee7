/*
 * Runs the client port's server and routes what portgate delivers. StartWork registers the
 * handlers and opens the port; binary messages then reach DoCustomCommand and HTTP requests
 * DoHttpCommand, both of which pick a handler from one table by message type. The table is read
 * without a lock, so it is filled before the port opens and emptied after it closes.
 */
#include "service/host/CNetServBase.h"

#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/xThread.h"
#include "platform/portgate/portgate.h"
#include "platform/netwire/NetMsgHeader.h"
#include "platform/netwire/NetMsgTypes.h"

namespace {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace

std::string GetMsgSession(const PortgateMessage* msg) {
  if (!msg || !msg->pHead) return std::string();
  return std::string(msg->pHead->szSession, strnlen(msg->pHead->szSession, NET_MSG_SESSION_LEN));
}

// For example "abcdefgh" becomes "abcd***"; a text of four characters or fewer comes back whole,
// and null gives an empty string.
std::string MaskSession(const char* session, size_t maxLen) {
  if (!session) return {};
  const size_t len = strnlen(session, maxLen);
  if (len <= 4) return std::string(session, len);
  return std::string(session, 4) + "***";
}

// Frees the handlers but does not stop the port, so StopWork has to come first.
CNetServBase::~CNetServBase() { ClearHandlers(); }

bool CNetServBase::StartWork(uint16_t port, const PortgateServLimits* limits) {
  if (m_bStarted) return false;
  // Must precede the port opening, as a request can arrive on a portgate thread at once.
  RegisterHandlers();
  if (PORTGATE_StartServEx(port, this, limits) != 0) {
    ClearHandlers();
    return false;
  }
  OnStarted();
  m_bStarted = 1;
  return true;
}

bool CNetServBase::StopWork() {
  if (!m_bStarted) return false;
  PORTGATE_StopServ(this);
  OnStopped();
  m_bStarted = 0;
  // Kept after PORTGATE_StopServ, because a callback still running could be using a handler.
  ClearHandlers();
  return true;
}

void CNetServBase::SetHandler(int msgType, CNetMsgProcBase* handler) {
  if (msgType < 0 || msgType >= kHandlerCount) {
    // Ownership passes even when the type is out of range, so the caller must not touch the
    // handler afterwards.
    delete handler;
    return;
  }
  delete m_handlers[msgType];
  m_handlers[msgType] = handler;
}

void CNetServBase::ClearHandlers() {
  for (CNetMsgProcBase*& handler : m_handlers) {
    delete handler;
    // Nulling the slot makes a second call harmless, as when the destructor runs after StopWork.
    handler = nullptr;
  }
}

void CNetServBase::DoCustomCommand(PortgateMessage* msg) {
  if (!msg || !msg->pHead) return;
  const NetMsgHeader* head = msg->pHead;
  const std::string session = MaskSession(head->szSession, NET_MSG_SESSION_LEN);
  GetFileLogger()->WriteLog(
      1, "CNetServBase::DoCustomCommand Begin(MsgType:%0X, SubType:%04X, LEN:%04d, THREAD:%04d, GUID:%s)",
      head->cMsgType, head->wSubType, static_cast<int>(msg->nDataLen), CurrentThreadId(),
      session.c_str());
  if (!IsValid()) {
    GetFileLogger()->WriteLog(2, "CNetServBase::DoCustomCommand Service invalid.");
    return;
  }
  // Keep-alives are answered here and never reach a registered handler.
  if (head->cMsgType == NET_MSG_TYPE_KEEPALIVE && head->wSubType == NET_SUB_KEEPALIVE) {
    PORTGATE_SendResponse(msg, NET_SUB_KEEPALIVE, 0, nullptr, 0);
  } else if (head->cMsgType < kHandlerCount && m_handlers[head->cMsgType]) {
    m_handlers[head->cMsgType]->OnMessage(msg);
  }
  GetFileLogger()->WriteLog(
      1, "CNetServBase::DoCustomCommand End(MsgType:%0X, SubType:%04X, LEN:%04d, THREAD:%04d, GUID:%s)",
      head->cMsgType, head->wSubType, static_cast<int>(msg->nDataLen), CurrentThreadId(),
      session.c_str());
}

int CNetServBase::DoHttpCommand(PortgateRequest* req, intptr_t param1, intptr_t param2) {
  if (!req) return 0;
  // Types above 255 go to the HTTP hook; 255 itself and negative types find no handler and end in
  // the log line with 0.
  if (req->nMsgType > 255) return HandleHttp(req, param1, param2);
  if (req->nMsgType >= 0 && req->nMsgType < kHandlerCount && m_handlers[req->nMsgType]) {
    GetFileLogger()->WriteLog(
        2, "CNetServBase::DoHttpCommand,  (ReqType:%0X, MsgType:%0X, SubType:%04X, THREAD:%04d)",
        req->nReqType, req->nMsgType, 0, CurrentThreadId());
    return m_handlers[req->nMsgType]->OnHttp(req);
  }
  GetFileLogger()->WriteLog(
      2,
      "CNetServBase::DoHttpCommand, not handler for request (ReqType:%0X, MsgType:%0X, SubType:%04X, THREAD:%04d)",
      req->nReqType, req->nMsgType, 0, CurrentThreadId());
  return 0;
}
