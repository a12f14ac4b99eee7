// The HTTP service of the client port: its task pool and the session sweep. Until the
// request handlers exist every request is refused, and the TCP library answers it with
// its plain error reply.
#pragma once

#include <mutex>
#include <string>

#include "foundation/CThreadBase.h"
#include "platform/portgate/PortgateTypes.h"
#include "platform/taskhive/taskhive.h"
#include "service/NewFlow/CStaticObject.h"

class CHttpService : public CStaticObject<CHttpService> {
 public:
  CHttpService() = default;
  CHttpService(const CHttpService&) = delete;
  CHttpService& operator=(const CHttpService&) = delete;
  ~CHttpService() { Stop(); }

  // Starts the task pool and the 60000 ms sweep when stopped; 1 while running.
  int Start();
  // Stops both when running; 0 when already stopped.
  int Stop();
  bool IsStopped();
  TASKHIVE_HANDLE GetTaskPool();

  // A request handed over by the TCP library; 0 when it is refused.
  int DoHttpRequest(PortgateRequest* req);

 private:
  class CSweepThread : public CThreadBase {
   protected:
    uint32_t Run() override;
  };

  std::mutex m_lock;  // start, stop and the pool handle
  bool m_bStopped = true;
  TASKHIVE_HANDLE m_hTaskPool = nullptr;
  CSweepThread m_sweep;
};

// The request line without its query, which may carry a session.
std::string HttpRequestLineForLog(const char* request);
