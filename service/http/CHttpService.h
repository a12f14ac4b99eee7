// The HTTP service of the client port: the first request of each connection passes the
// session and download limits here and gets a pooled session bound to its connection;
// handlers run on the service's task pool; a sweep closes broken and idle sessions and
// gives closed ones back to their pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/CMutexLock.h"
#include "foundation/CThreadBase.h"
#include "platform/portgate/PortgateTypes.h"
#include "platform/taskhive/taskhive.h"
#include "foundation/CStaticObject.h"

class CDownloadManager;
class CHttpClientSession;
class CHttpRequest;
class CPartialDownloadManager;
class CThrdPoolTaskBase;

class CHttpService : public CStaticObject<CHttpService> {
 public:
  CHttpService();
  CHttpService(const CHttpService&) = delete;
  CHttpService& operator=(const CHttpService&) = delete;
  // Sessions still in the table belong to the session pool, which unbinds them at exit.
  ~CHttpService() { Stop(); }

  // Starts the task pool and the sweep when stopped; true while running.
  bool Start();
  // 0 when it was not running, else the sweep thread's stop result (1).
  int Stop();
  bool IsStopped();
  TASKHIVE_HANDLE GetTaskPool();

  // The first request of a connection; 0 when refused, not served or without a session.
  int DoHttpRequest(PortgateRequest* req);
  bool CheckSessionLimit(PortgateRequest* req, int limit);
  bool CheckRequestLimit(PortgateRequest* req, int reqType, int perAddrLimit, int overallLimit);
  bool CheckRequestLimit(PortgateRequest* req, const CHttpRequest& request, int reqType,
                         int perAddrLimit, int overallLimit);
  bool SendServiceUnavailable(PortgateRequest* req, const std::string& reason);
  CHttpClientSession* CreateSession(PortgateRequest* req);
  void ManageHttpClientSession();
  bool AddTask(CThrdPoolTaskBase* task);

  // The managers that take the clients' tasks (whole files and time ranges); the shell sets
  // them before Start. Without them a task is refused.
  void SetTaskManagers(CDownloadManager* whole, CPartialDownloadManager* partial) {
    m_pDownloadManager = whole;
    m_pPartialDownloadManager = partial;
  }
  CDownloadManager* GetDownloadManager() const { return m_pDownloadManager; }
  CPartialDownloadManager* GetPartialDownloadManager() const { return m_pPartialDownloadManager; }

  size_t GetSessionCount();
  // Period of the sweep, 60000 ms; tests shorten it before Start.
  void SetSweepPeriodMs(uint32_t ms) { m_nSweepPeriodMs = ms; }

 private:
  class CSweepThread : public CThreadBase {
   public:
    explicit CSweepThread(CHttpService* owner) : m_owner(owner) {}

   protected:
    uint32_t Run() override;

   private:
    CHttpService* m_owner;
  };
  void ManageProcess();

  CMutexLock m_sessionLock;  // re-entrant: the session-limit check runs the sweep inside it
  std::map<std::string, CHttpClientSession*> m_sessions;
  CMutexLock m_startLock;  // Start and Stop, the pool handle
  TASKHIVE_HANDLE m_hTaskPool = nullptr;
  CSweepThread m_sweep;
  CMutexLock m_stoppedLock;
  bool m_bStopped = true;
  uint32_t m_nSweepPeriodMs = 60000;
  std::atomic<CDownloadManager*> m_pDownloadManager{nullptr};
  std::atomic<CPartialDownloadManager*> m_pPartialDownloadManager{nullptr};
};

// The request line without its query, which may carry a session.
std::string HttpRequestLineForLog(const char* request);
