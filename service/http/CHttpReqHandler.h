// Base of the request handlers, one class per API path: a pooled task that parses its
// request on a pool thread, lets the class fill the reply, sends it and gives itself back.
#pragma once

#include <string>

#include "service/core/CThrdPoolTaskBase.h"

class CHttpClientSession;
class CHttpRequest;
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

  int DoTask() override;
  void RunTask();
  virtual int Handle(CHttpClientSession* session, CHttpRequest& request,
                     CHttpResponse& response) = 0;

  int GetReqType() const { return m_nReqType; }
  void SetRequest(CHttpClientSession* session, const std::string& request) {
    m_pSession = session;
    m_strRequest = request;
  }
  CHttpClientSession* GetSession() const { return m_pSession; }

 private:
  const int m_nReqType;
  std::string m_strRequest;
  CHttpClientSession* m_pSession = nullptr;
};
