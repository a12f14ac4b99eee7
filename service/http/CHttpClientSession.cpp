#include "service/http/CHttpClientSession.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "foundation/CFileLogger.h"
#include "foundation/GuidUtils.h"
#include "platform/portgate/portgate.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/http/CHttpReqHandler.h"
#include "service/http/CHttpResponse.h"
#include "service/http/CHttpService.h"
#include "service/http/HttpCookie.h"
#include "service/http/HttpDate.h"

namespace {

int64_t NowSeconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace

CHttpClientSession::CHttpClientSession() {
  InitSessionId("");
  m_nLastActive = NowSeconds();
}

// Handlers belong to their pools, which delete them; here only the binding ends.
CHttpClientSession::~CHttpClientSession() { Close(); }

bool CHttpClientSession::Attach(PORTGATE_CONN conn, const sockaddr_in& peer) {
  Close();
  if (conn == GetConnection()) return false;
  {
    std::lock_guard<std::mutex> hold(m_connLock);
    m_hConn = conn;
    m_addrPeer = peer;
  }
  m_bClosed = false;
  DropQueued();
  UpdateActiveTime();
  PORTGATE_SetRecvTimeout(conn, 0);
  PORTGATE_AddRefConn(conn);
  if (PORTGATE_RelateConnProc(conn, this) != 0) {  // the connection is already gone
    Close();
    return false;
  }
  return true;
}

// Registered handlers stay: each task gives its own handler back when it has answered, so
// that no handler returns to its pool while a pool thread still runs it. The sweep keeps
// the session until the last one is back.
void CHttpClientSession::Close() {
  PORTGATE_CONN conn;
  {
    std::lock_guard<std::mutex> hold(m_connLock);
    conn = m_hConn;
    if (conn == PORTGATE_INVALID_CONN) return;
    m_hConn = PORTGATE_INVALID_CONN;
    memset(&m_addrPeer, 0, sizeof(m_addrPeer));
  }
  m_bClosed = true;
  DropQueued();
  PORTGATE_RelateConnProc(conn, nullptr);
  PORTGATE_ReleaseConn(conn);
}

// The busy flag stays with whoever runs the current request; it clears it when no request
// is left.
void CHttpClientSession::DropQueued() {
  std::lock_guard<std::mutex> hold(m_queueLock);
  m_queued.clear();
  m_nQueuedBytes = 0;
}

void CHttpClientSession::OnRecv(const char* request) {
  if (m_bClosed) return;
  UpdateActiveTime();
  HandleRequest(request ? request : "");
}

bool CHttpClientSession::HandleRequest(const std::string& text) {
  CHttpRequest request;
  CHttpReqHandler::ParseRequest(text, request);
  return HandleRequest(std::move(request));
}

bool CHttpClientSession::HandleRequest(CHttpRequest request) {
  const size_t size = request.GetRawText().size();
  bool overflow = false;
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    if (m_bBusy) {
      overflow = m_queued.size() >= kMaxQueuedRequests || m_nQueuedBytes + size > kMaxQueuedBytes;
      if (!overflow) {
        m_queued.push_back(std::move(request));
        m_nQueuedBytes += size;
        return true;
      }
    } else {
      m_bBusy = true;
    }
  }
  if (overflow) {
    GetFileLogger()->WriteLog(1, "CHttpClientSession::HandleRequest: too many requests waiting");
    Close();
    return false;
  }
  return RunRequests(std::move(request));
}

bool CHttpClientSession::TakeQueued(CHttpRequest& request) {
  std::lock_guard<std::mutex> hold(m_queueLock);
  if (m_bClosed || m_queued.empty()) {
    m_bBusy = false;
    return false;
  }
  request = std::move(m_queued.front());
  m_queued.pop_front();
  m_nQueuedBytes -= request.GetRawText().size();
  return true;
}

// A request answered at once (an unknown path) lets the next waiting one start here.
bool CHttpClientSession::RunRequests(CHttpRequest request) {
  const bool first = StartRequest(std::move(request));
  for (bool posted = first; !posted && TakeQueued(request);) {
    posted = StartRequest(std::move(request));
  }
  return first;
}

void CHttpClientSession::OnHandlerDone(CHttpReqHandler* handler) {
  UpdateActiveTime();
  // The next handler is registered before this one goes back, so the session's count
  // never touches 0 in between and the sweep cannot give the session away under us.
  CHttpRequest next;
  if (TakeQueued(next)) RunRequests(std::move(next));
  ReleaseHandler(handler);  // may hand the session out again: touch nothing after
}

bool CHttpClientSession::StartRequest(CHttpRequest&& request) {
  CHttpReqHandler* handler = AddHandler(std::move(request));
  if (handler) {
    if (m_pService && m_pService->AddTask(handler)) return true;
    // Never run: give it back now, or the session could never return to its pool.
    ReleaseHandler(handler);
    return false;
  }
  CHttpResponse response;
  response.SetNotFound("No found request handler");
  SendResponse(response);
  GetFileLogger()->WriteLog(1, "CHttpClientSession::HandleRequest: failed(%s)",
                            HttpRequestLineForLog(request.GetRawText().c_str()).c_str());
  return false;
}

CHttpReqHandler* CHttpClientSession::AddHandler(const std::string& text) {
  CHttpRequest request;
  CHttpReqHandler::ParseRequest(text, request);
  return AddHandler(std::move(request));
}

CHttpReqHandler* CHttpClientSession::AddHandler(CHttpRequest&& request) {
  int type = 0;
  if (!CHttpReqHandler::GetHttpReqType(request, type)) return nullptr;
  CHttpReqHandler* handler = GetHttpReqHandler(type);
  if (!handler) return nullptr;
  handler->SetRequest(this, std::move(request));
  ++m_nRefCount;
  CAutoLock hold(&m_handlerLock);
  m_handlers[handler] = handler;
  return handler;
}

bool CHttpClientSession::ReleaseHandler(CHttpReqHandler* handler) {
  CAutoLock hold(&m_handlerLock);
  auto it = m_handlers.find(handler);
  if (it == m_handlers.end()) return false;
  m_handlers.erase(it);
  handler->ClearRequest();  // a pooled handler keeps no request's memory
  PutHttpReqHandler(handler);
  --m_nRefCount;
  return true;
}

bool CHttpClientSession::ReleaseAllHandlers() {
  CAutoLock hold(&m_handlerLock);
  const bool any = !m_handlers.empty();
  while (!m_handlers.empty()) ReleaseHandler(m_handlers.begin()->first);
  return any;
}

int CHttpClientSession::GetReqCount(int reqType) {
  CAutoLock hold(&m_handlerLock);
  int count = 0;
  for (const auto& entry : m_handlers) {
    if (entry.first->GetReqType() == reqType) ++count;
  }
  return count;
}

bool CHttpClientSession::SendData(const void* data, uint32_t len) {
  if (m_bClosed) return false;
  const PORTGATE_CONN conn = GetConnection();
  if (conn == PORTGATE_INVALID_CONN) return false;
  UpdateActiveTime();
  return PORTGATE_SendData(data, len, conn) == 0;
}

bool CHttpClientSession::SendFile(int fd, uint64_t offset, uint64_t length,
                                  PORTGATE_SENDFILE_DONE done, void* ctx) {
  const PORTGATE_CONN conn = m_bClosed ? PORTGATE_INVALID_CONN : GetConnection();
  if (conn == PORTGATE_INVALID_CONN) {
    if (fd >= 0) close(fd);
    return false;
  }
  UpdateActiveTime();
  // A reader that takes nothing for as long as an idle session may stay ends the connection.
  const DWORD stall =
      static_cast<DWORD>(DownSvrSettingsAccess::GetHttpClientSessionIdleTimeoutSeconds());
  return PORTGATE_SendFile(conn, fd, offset, length, stall, done, ctx) == 0;
}

bool CHttpClientSession::SendResponse(CHttpResponse& response) {
  response.SetSent(true);
  const std::string text = response.GetText();
  return SendData(text.data(), static_cast<uint32_t>(text.size()));
}

bool CHttpClientSession::IsDisconnected() {
  if (m_bClosed) return true;
  DWORD broken = 0;
  PORTGATE_CheckSockConn(GetConnection(), &broken);
  if (broken != 0) {
    m_bClosed = true;
    return true;
  }
  return false;
}

bool CHttpClientSession::CheckIdleTimeout(uint32_t seconds) {
  return CheckIdleTimeout(seconds, NowSeconds());
}

bool CHttpClientSession::CheckIdleTimeout(uint32_t seconds, int64_t now) {
  const int64_t last = GetLastActiveTime();
  if (now <= last || now - last <= static_cast<int64_t>(seconds)) return false;
  GetFileLogger()->WriteLog(2, "CHttpClientSession::CheckIdleTimeout(%us): timeout(%us)",
                            seconds, static_cast<unsigned>(now - last));
  return true;
}

bool CHttpClientSession::GetSendIOCount(uint32_t& count) {
  const PORTGATE_CONN conn = GetConnection();
  if (conn == PORTGATE_INVALID_CONN) return false;
  DWORD pending = 0;
  if (PORTGATE_GetSendIOCount(conn, &pending) != 0) return false;
  count = pending;
  return true;
}

void CHttpClientSession::WaitSendDone() {
  uint32_t count = 0;
  while (GetSendIOCount(count) && count > 0 && !m_bClosed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Close();
}

void CHttpClientSession::InitSessionId(const std::string& cookie) {
  m_strCookie = cookie;
  if (!cookie.empty()) {
    std::string value;
    if (ParseCookieAttribute(cookie, "sid", value)) m_strSessionId = value;
    if (ParseCookieAttribute(cookie, "expires", value)) m_nExpiry = ParseHttpDate(value);
    return;
  }
  char guid[40] = {};
  MakeGuidString(guid);
  m_strSessionId = guid;
  m_nExpiry = NowSeconds() + 600;
}

void CHttpClientSession::UpdateActiveTime() {
  CAutoLock hold(&m_activeLock);
  m_nLastActive = NowSeconds();
}

int64_t CHttpClientSession::GetLastActiveTime() {
  CAutoLock hold(&m_activeLock);
  return m_nLastActive;
}

PORTGATE_CONN CHttpClientSession::GetConnection() {
  std::lock_guard<std::mutex> hold(m_connLock);
  return m_hConn;
}

uint32_t CHttpClientSession::GetPeerIPv4() {
  std::lock_guard<std::mutex> hold(m_connLock);
  return m_addrPeer.sin_addr.s_addr;
}
