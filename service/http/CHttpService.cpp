/*
 * Takes requests from the TCP library, answers those above the session or request limits with a
 * 503, and gives each accepted one to a session of its own. Handlers run as tasks on a pool that
 * Start creates, so AddTask fails before Start and after Stop. A sweep thread closes broken and
 * idle sessions and puts them back for reuse once nothing refers to them. m_startLock keeps Start
 * and Stop apart, m_stoppedLock guards the stop flag and the pool handle, and m_sessionLock guards
 * the session map.
 */
#include "service/http/CHttpService.h"

#include <cstdio>
#include <cstring>

#include "foundation/CFileLogger.h"
#include "platform/portgate/portgate.h"
#include "service/core/CThrdPoolTaskBase.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpReqHandler.h"
#include "service/http/CHttpResponse.h"

CHttpService::CHttpService() : m_sweep(this) {}

bool CHttpService::Start() {
  CAutoLock hold(&m_startLock);
  if (!IsStopped()) return true;
  // A pool left by a Start whose sweep thread did not come up is used again, not created twice.
  if (!GetTaskPool()) {
    TASKHIVE_HANDLE pool = TASKHIVE_StartTaskPool(4, 32);
    CAutoLock stopped(&m_stoppedLock);
    m_hTaskPool = pool;
  }
  // The flag is cleared only when the sweep thread has started; otherwise Start returns false and
  // can be called again.
  if (m_sweep.StartThread(nullptr, nullptr)) {
    CAutoLock stopped(&m_stoppedLock);
    m_bStopped = false;
  }
  return !IsStopped();
}

int CHttpService::Stop() {
  CAutoLock hold(&m_startLock);
  if (IsStopped()) return 0;
  {
    // Senders poll the flag between blocks: a running download must not hold up the
    // pool's stop, which waits for every task.
    CAutoLock stopped(&m_stoppedLock);
    m_bStopped = true;
  }
  TASKHIVE_HANDLE pool = GetTaskPool();
  // Called without m_stoppedLock: the tasks this waits for take that lock in IsStopped and
  // AddTask, so holding it here could block both sides for good.
  if (pool) TASKHIVE_StopTaskPool(pool);
  {
    CAutoLock stopped(&m_stoppedLock);
    m_hTaskPool = nullptr;
  }
  return m_sweep.StopThread(INFINITE) ? 1 : 0;
}

bool CHttpService::IsStopped() {
  CAutoLock hold(&m_stoppedLock);
  return m_bStopped;
}

TASKHIVE_HANDLE CHttpService::GetTaskPool() {
  CAutoLock hold(&m_stoppedLock);
  return m_hTaskPool;
}

int CHttpService::DoHttpRequest(PortgateRequest* req) {
  if (!req) return 0;
  GetFileLogger()->WriteLog(1, "CHttpService::DoHttpRequest: %s",
                            HttpRequestLineForLog(req->pszReq).c_str());
  // Comes before the parse, so a request refused for want of a session costs no parsing.
  if (!CheckSessionLimit(req, DownSvrSettingsAccess::GetMaxHttpSession())) return 0;
  // Parsed once here; the limits, the routing and the handler all read this one.
  CHttpRequest request;
  // The result is not needed here: a request that cannot be read keeps an empty path, which
  // matches no handler type.
  CHttpReqHandler::ParseRequest(req->pszReq ? req->pszReq : "", request);
  if (!CheckRequestLimit(req, request, kHttpReqDownloadFile,
                         DownSvrSettingsAccess::GetMaxHttpReqDownFilePerIPAddr(),
                         DownSvrSettingsAccess::GetMaxHttpReqDownFile()))
    return 0;
  if (req->nReqType != PORTGATE_REQ_SERVE) return 0;
  CHttpClientSession* session = CreateSession(req);
  if (!session) return 0;
  // Set only once a session exists. The returns above leave the message type as it came, except
  // where a 503 was sent, which marks the request as taken too.
  req->nMsgType = PORTGATE_MSG_TAKEN;
  return session->HandleRequest(std::move(request)) ? 1 : 0;
}

bool CHttpService::CheckSessionLimit(PortgateRequest* req, int limit) {
  {
    CAutoLock hold(&m_sessionLock);
    // A limit of 0 means no limit. With a limit of 100 the hundredth session is let in, and the
    // next request triggers a sweep before it is refused.
    if (limit == 0 || m_sessions.size() < static_cast<size_t>(limit)) return true;
    // Takes m_sessionLock a second time on this thread, so that lock has to be re-entrant.
    ManageHttpClientSession();
    if (m_sessions.size() < static_cast<size_t>(limit)) return true;
  }
  char reason[128];
  snprintf(reason, sizeof(reason), "Maximum number(%d) of http-session has been reached", limit);
  SendServiceUnavailable(req, reason);
  return false;
}

bool CHttpService::CheckRequestLimit(PortgateRequest* req, int reqType, int perAddrLimit,
                                     int overallLimit) {
  // For callers that hold only the raw text; DoHttpRequest uses the other overload to avoid a
  // second parse.
  CHttpRequest request;
  CHttpReqHandler::ParseRequest(req && req->pszReq ? req->pszReq : "", request);
  return CheckRequestLimit(req, request, reqType, perAddrLimit, overallLimit);
}

bool CHttpService::CheckRequestLimit(PortgateRequest* req, const CHttpRequest& request,
                                     int reqType, int perAddrLimit, int overallLimit) {
  int overall = 0;
  int perAddr = 0;
  {
    CAutoLock hold(&m_sessionLock);
    // The new request belongs to no session yet, so only earlier ones are counted: with a limit of
    // 2 and 2 running, the third is refused.
    for (const auto& entry : m_sessions) {
      const int n = entry.second->GetReqCount(reqType);
      overall += n;
      if (entry.second->GetPeerIPv4() == req->addrPeer.sin_addr.s_addr) perAddr += n;
    }
  }
  char reason[192];
  if (perAddrLimit != 0 && perAddr >= perAddrLimit) {
    int type = -1;
    // The type is looked up only when the address is at its limit. A progress query from an
    // address whose downloads fill the limit passes this test.
    if (CHttpReqHandler::GetHttpReqType(request, type) && type == reqType) {
      snprintf(reason, sizeof(reason),
               "Maximum number(%d) of http-request-per-ip-address(method=%d) has been reached, "
               "please try again later.",
               perAddrLimit, reqType);
      SendServiceUnavailable(req, reason);
      return false;
    }
  }
  if (overallLimit != 0 && overall >= overallLimit) {
    snprintf(reason, sizeof(reason),
             "Maximum number(%d) of http-request(method=%d) has been reached, please try again "
             "later.",
             overallLimit, reqType);
    SendServiceUnavailable(req, reason);
    return false;
  }
  return true;
}

bool CHttpService::SendServiceUnavailable(PortgateRequest* req, const std::string& reason) {
  if (!req) return false;
  // The reply is sent from here, without a session, so the request has to be marked as taken here
  // as well.
  req->nMsgType = PORTGATE_MSG_TAKEN;
  CHttpResponse response;
  response.SetServiceUnavailable(reason);
  const std::string text = response.GetText();
  GetFileLogger()->WriteLog(1, "%s", reason.c_str());
  return PORTGATE_SendData(text.data(), static_cast<DWORD>(text.size()), req->hConn) == 0;
}

CHttpClientSession* CHttpService::CreateSession(PortgateRequest* req) {
  CHttpClientSession* session = GetHttpClientSession();
  if (!session) return nullptr;
  session->SetService(this);
  if (!session->Attach(req->hConn, req->addrPeer)) {
    // The session is not in the map yet, so the sweep would not find it; it has to be given back
    // here.
    PutHttpClientSession(session);
    return nullptr;
  }
  // Entered only after Attach has succeeded, so the sweep and the request counts do not meet a
  // session without a connection.
  CAutoLock hold(&m_sessionLock);
  m_sessions[session->GetSessionId()] = session;
  return session;
}

// Retires a session in two steps. One pass closes it, and a later pass that finds it closed and
// without references puts it back for reuse and erases it. Until then it still counts towards the
// session limit.
void CHttpService::ManageHttpClientSession() {
  CAutoLock hold(&m_sessionLock);
  const uint32_t idleSeconds =
      static_cast<uint32_t>(DownSvrSettingsAccess::GetHttpClientSessionIdleTimeoutSeconds());
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    CHttpClientSession* session = it->second;
    if (session->IsClosed()) {
      // A handler keeps a plain pointer to its session and calls it when the request ends, so a
      // session still referred to must not be reused.
      if (session->GetRefCount() == 0) {
        session->Close();  // one found broken is still bound: unbind before it is reused
        PutHttpClientSession(session);
        // erase returns the next entry, so the loop continues past the increment below; advancing
        // again would skip one session.
        it = m_sessions.erase(it);
        continue;
      }
      GetFileLogger()->WriteLog(
          2, "CHttpService::ManageHttpClientSession: IsDisconnected=true, IsNullRefCount=false");
    } else if (session->IsDisconnected() ||
               // A request still being answered (a long download) is not idleness; a
               // reader that stops taking the file ends its connection by itself.
               (session->GetRefCount() == 0 && session->CheckIdleTimeout(idleSeconds))) {
      session->Close();
      GetFileLogger()->WriteLog(1, "CHttpService::ManageHttpClientSession: pSession->Close()");
    }
    ++it;
  }
  GetFileLogger()->WriteLog(1, "CHttpService::ManageHttpClientSession: alive-session-count=%d",
                            static_cast<int>(m_sessions.size()));
}

bool CHttpService::AddTask(CThrdPoolTaskBase* task) {
  TASKHIVE_HANDLE pool = GetTaskPool();
  // False when there is no pool or the pool refuses the task. DoTask will then not run, and no
  // Finish will come from it.
  return pool && TASKHIVE_AddTPTask(pool, task) == 0;
}

size_t CHttpService::GetSessionCount() {
  CAutoLock hold(&m_sessionLock);
  return m_sessions.size();
}

// The wait comes first, so the first sweep runs one period after the start, and the loop ends when
// the wait reports a stop.
void CHttpService::ManageProcess() {
  while (!m_sweep.WaitForStop(m_nSweepPeriodMs)) ManageHttpClientSession();
}

uint32_t CHttpService::CSweepThread::Run() {
  m_owner->ManageProcess();
  return 0;
}

std::string HttpRequestLineForLog(const char* request) {
  // Lets DoHttpRequest pass the request text on without a null check of its own.
  if (!request) return {};
  // Cuts at the first "?" or line end, which keeps the parameters after it out of the log: "GET
  // /DownloadFile.do?id=7 HTTP/1.1" is logged as "GET /DownloadFile.do". Text with none of these
  // characters is kept whole.
  const size_t end = strcspn(request, "?\r\n");
  return std::string(request, end);
}
