// The whole-file download manager. It takes in the whole-file tasks that clients add, keeps
// their cancel requests for its own thread, and gates job starts on the server's Wi-Fi
// address. So far its thread runs idle cycles, re-reading the download settings every 10 s.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "foundation/CMutexLock.h"
#include "foundation/xCriticalSection.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/tablewell/tablewell.h"
#include "service/NewFlow/TaskSearchState.h"
#include "platform/netwire/RecFileInfo.h"

class CDownloadJob;

class CDownSvrSettings;

class CDownloadManager : public xThread, public xSingleInstance<CDownloadManager> {
 public:
  // The settings object outlives the manager (both are process-wide, settings built first).
  explicit CDownloadManager(CDownSvrSettings& settings) : m_settings(settings) {}
  ~CDownloadManager() override { StopAndWait(); }

  // The id of the file's task (new, or the existing row of the same device and path, re-armed
  // when it had failed, lost its file, been given up or cancelled); 0 on failure.
  int AddDownFileTask(int userId, const char* remark, const RecFileInfo& file);
  // Queues the cancel for the manager's thread: 1, or 0 when the id is already queued.
  int CancelDownFileTask(int taskId);
  // The cancelled flag of the running job of the whole-file task; 0 when none runs.
  int IsTaskJobCancelling(int taskId);

  // The server's Wi-Fi address is known: whole-file jobs may start from now on.
  void SetHasSetSvrWLanAddr();
  bool HasSetSvrWLanAddr();
  // The asynchronous statement writer; the manager does nothing before it has one.
  void SetDBLogHandle(TW_HLOG log);
  TW_HLOG GetDBLogHandle();

 protected:
  void Execute() override;

 private:
  // What the manager keeps of a running job besides the job itself.
  struct RunningJob {
    int64_t nStartTick = 0;
    int32_t nTaskType = 0;  // of the job's item
    int32_t nTaskID = 0;
    int32_t bCancelled = 0;
  };

  CDownSvrSettings& m_settings;
  CMutexLock m_flagLock;
  int32_t m_bHasSetSvrWLanAddr = 0;  // under m_flagLock
  CMutexLock m_jobLock;
  std::map<CDownloadJob*, RunningJob> m_runningJobs;  // under m_jobLock
  xCriticalSection m_recordLock;
  TaskSearchStateMap m_records;  // under m_recordLock
  CMutexLock m_logLock;
  TW_HLOG m_hLog = nullptr;  // under m_logLock
  CMutexLock m_cancelLock;
  std::list<int> m_cancelQueue;  // under m_cancelLock, arrival order, no duplicates
};
