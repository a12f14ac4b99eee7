// Base of the request handlers, one class per API path: a pooled task that parses its
// request on a pool thread, lets the class fill the reply, sends it and gives itself back.
#pragma once

#include <atomic>
#include <string>

#include "service/core/CThrdPoolTaskBase.h"
#include "service/http/CHttpRequest.h"

class CHttpClientSession;
class CHttpResponse;

enum HttpReqType {
  kHttpReqAddDownFileTask = 0,
  kHttpReqCancelDownFileTask = 1,
  kHttpReqGetDownFileTaskProgress = 2,
  kHttpReqDownloadFile = 3,
  kHttpReqTypeCount = 4,
};

class CHttpReqHandler : public CThrdPoolTaskBase {
 public:
  explicit CHttpReqHandler(int reqType);
  ~CHttpReqHandler() override = default;

  // The type of the path the request names (exact, case-sensitive); false when the text
  // does not parse or names no handler.
  static bool GetHttpReqType(const std::string& request, int& reqType);
  static bool GetHttpReqType(const CHttpRequest& request, int& reqType);
  // Parses a request once for routing and answering; false (logged) when it cannot be read.
  static bool ParseRequest(const std::string& text, CHttpRequest& request);

  int DoTask() override;
  void RunTask();
  // 1 when answered; 0 when refused (the reply is still to be sent) or when a reply already
  // begun could not be finished (then the connection ends).
  virtual int Handle(CHttpClientSession* session, CHttpRequest& request,
                     CHttpResponse& response) = 0;

  // The request ends later than its task, from a callback (a file still being sent); every
  // Defer is matched by one Finish, and the task's own end is one more.
  void Defer() { ++m_nEnds; }
  // The last end hands the handler back to its session, which starts the next request.
  void Finish();

  int GetReqType() const { return m_nReqType; }
  void SetRequest(CHttpClientSession* session, CHttpRequest request) {
    m_pSession = session;
    m_request = std::move(request);
    m_nEnds = 1;
  }
  void ClearRequest() { m_request = CHttpRequest(); }
  CHttpClientSession* GetSession() const { return m_pSession; }

 private:
  const int m_nReqType;
  CHttpRequest m_request;  // parsed once, when it arrived
  CHttpClientSession* m_pSession = nullptr;
  std::atomic<int> m_nEnds{0};
};
