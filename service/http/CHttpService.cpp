#include "service/http/CHttpService.h"

#include <cstring>

#include "foundation/CFileLogger.h"

int CHttpService::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_bStopped) {
    if (!m_hTaskPool) m_hTaskPool = TASKHIVE_StartTaskPool(4, 32);
    m_sweep.StartThread(nullptr, nullptr);
    m_bStopped = false;
  }
  return 1;
}

int CHttpService::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_bStopped) return 0;
  TASKHIVE_StopTaskPool(m_hTaskPool);
  m_hTaskPool = nullptr;
  m_sweep.StopThread(INFINITE);
  m_bStopped = true;
  return 1;
}

bool CHttpService::IsStopped() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_bStopped;
}

TASKHIVE_HANDLE CHttpService::GetTaskPool() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_hTaskPool;
}

int CHttpService::DoHttpRequest(PortgateRequest* req) {
  if (!req) return 0;
  GetFileLogger()->WriteLog(1, "CHttpService::DoHttpRequest: %s",
                            HttpRequestLineForLog(req->pszReq).c_str());
  return 0;  // no handler yet: refused
}

uint32_t CHttpService::CSweepThread::Run() {
  while (!WaitForStop(60000)) {
  }
  return 0;
}

std::string HttpRequestLineForLog(const char* request) {
  if (!request) return {};
  const size_t end = strcspn(request, "?\r\n");
  return std::string(request, end);
}
