/*
 * Finds the handler type that a request's path names, and carries one handler from its parsed
 * request to a sent reply. A session loads the handler with SetRequest; the pool then calls
 * DoTask, RunTask lets the derived class's Handle compose the reply, and whatever Handle has not
 * sent itself is sent here. Finish counts the ends of the request, and the one that reaches zero
 * gives the handler back to its session.
 */
#include "service/http/CHttpReqHandler.h"

#include "foundation/CFileLogger.h"
#include "service/core/DownSvrUtils.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponse.h"
#include "service/http/CHttpService.h"

namespace {

// Indexed by HttpReqType, so the order must follow the enum: kHttpReqDownloadFile is 3 and picks
// "/DownloadFile.do".
const wchar_t* const kReqPaths[kHttpReqTypeCount] = {
    L"/AddDownFileTask.do",
    L"/CancelDownFileTask.do",
    L"/GetDownFileTaskProgress.do",
    L"/DownloadFile.do",
};

}  // namespace

CHttpReqHandler::CHttpReqHandler(int reqType) : m_nReqType(reqType) {}

bool CHttpReqHandler::ParseRequest(const std::string& text, CHttpRequest& request) {
  if (request.Parse(text)) return true;
  GetFileLogger()->WriteLog(2, "CHttpReqHandler::GetHttpReqType: req.Parse(%s) failed",
                            HttpRequestLineForLog(text.c_str()).c_str());
  return false;
}

bool CHttpReqHandler::GetHttpReqType(const std::string& request, int& reqType) {
  CHttpRequest req;
  return ParseRequest(request, req) && GetHttpReqType(req, reqType);
}

bool CHttpReqHandler::GetHttpReqType(const CHttpRequest& req, int& reqType) {
  for (int type = 0; type < kHttpReqTypeCount; ++type) {
    if (req.GetPath() == kReqPaths[type]) {
      reqType = type;
      return true;
    }
  }
  GetFileLogger()->WriteLog(2, "CHttpReqHandler::GetHttpReqType: No found Handler(%s)",
                            DownSvrUtils::WideToUtf8(req.GetPath()).c_str());
  return false;
}

int CHttpReqHandler::DoTask() {
  if (!m_pSession) return 1;
  RunTask();
  Finish();  // may hand this object out again: touch nothing after
  return 1;
}

void CHttpReqHandler::Finish() {
  // Read before the decrement, because once another thread takes the count to 0 this object may
  // already hold a new request. With one Defer the count starts down from 2, and whichever of task
  // and callback ends second makes the call.
  CHttpClientSession* session = m_pSession;
  if (--m_nEnds == 0) session->OnHandlerDone(this);
}

void CHttpReqHandler::RunTask() {
  CHttpRequest& request = m_request;
  CHttpResponse response;
  const bool close = request.GetHeader("Connection", "") == "close";
  // Headers go in before Handle, since a reply setter composes its header block at once and would
  // miss later ones.
  if (close) response.SetHeader("Connection", "close");
  response.SetHeader("Access-Control-Allow-Origin", "*");
  response.SetHeader("Access-Control-Allow-Methods", "GET");
  const int handled = Handle(m_pSession, request, response);
  // A reply that Handle left unset would be no bytes at all, and the client would wait.
  if (!response.IsSent()) {
    if (!response.IsReplySet()) response.SetBadRequest("invalid request");
    m_pSession->SendResponse(response);
  } else if (!handled) {
    // The header went out but the rest could not follow: the client's framing is lost.
    m_pSession->Close();
    GetFileLogger()->WriteLog(1, "CHttpReqHandler::RunTask: reply cut short, connection closed");
    return;
  }
  if (close) {
    m_pSession->Close();
    GetFileLogger()->WriteLog(1, "CHttpReqHandler::RunTask: Connection close");
  }
}
