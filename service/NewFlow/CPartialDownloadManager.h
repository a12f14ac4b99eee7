// The time-range download manager: enters, loads, starts, watches and cancels the
// time-range tasks (down_file_task rows of TaskType 1) of this server's devices.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/CMutexLock.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/houndkit/houndkit.h"
#include "platform/tablewell/tablewell.h"
#include "platform/win/WinTypes.h"
#include "foundation/CObjPool.h"
#include "platform/netwire/DownRecInfo.h"
#include "platform/netwire/RecFileInfo.h"
#include "service/NewFlow/PartialTaskInfo.h"

class CPartialDownloadJob;
using CPartialJobPool = CObjPool<CPartialDownloadJob>;

// The manager's periods; tests shorten them.
struct PartialDownloadTimings {
  uint32_t nIdleTimeoutMs = 100000;  // a running job without data or converter progress ends
  uint32_t nErrorRetryMs = 180000;   // a failed run waits this long before the next
  uint32_t nLoadPeriodMs = 10000;    // device states and waiting tasks
  uint32_t nStoppedKeepMs = 60000;   // an ended job stays before it goes back to the pool
  uint32_t nProgressPeriodMs = 1000;  // at most one progress row per job in this period
};

class CPartialDownloadManager : public xThread, public xSingleInstance<CPartialDownloadManager> {
 public:
  CPartialDownloadManager() = default;
  ~CPartialDownloadManager() override;

  // The process-wide job pool; null leaves tasks waiting. Set before the thread starts.
  void SetJobPool(CPartialJobPool* pool) { m_pJobPool = pool; }
  void SetTimings(const PartialDownloadTimings& timings) { m_timings = timings; }
  // Folder of MuxSmith for the jobs (ending in "/"); empty: the program folder.
  void SetProgramDir(const std::string& dir) { m_strProgramDir = dir; }

  // Enters a task for the range of the recording; its ID, or 0 on failure. A task of the same
  // device, file and range is answered with its ID, re-armed first when it had failed, lost
  // its file, been given up or been cancelled (refused while its cancel is still running).
  int AddTaskToDB(int userId, const char* remark, const RecFileInfo& recFile,
                  const SYSTEMTIME& rangeBegin, const SYSTEMTIME& rangeEnd);
  // Queues a cancel for the manager's thread: 1, or 0 when that ID is already queued.
  int CancelTask(int taskId);

  // Appends one record per running partial download, then sets the count to the number of
  // distinct device IDNOs of the whole list.
  void AppendDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list);
  void PrintInfo();
  // Moves a running job to the stopped ones as the job checks do.
  void MoveJobToStopped(CPartialDownloadJob* job);

 protected:
  void Execute() override;

 private:
  using JobMap = std::map<uint32_t, CPartialDownloadJob*>;

  void ResetTaskStates();
  void RefreshDeviceStates();
  void LoadTaskFromDB();
  bool MakeTaskInfo(const Json::Value& row, PartialTaskInfo* task);
  void AddWaitingTask(const PartialTaskInfo& task);
  bool SetTaskStatus(uint32_t taskId, int status, int tries);
  void StartOneTask();
  bool TakeStartableTask(PartialTaskInfo* task);
  bool CanStartTask(const PartialTaskInfo& task);
  bool CheckTaskDownloadLimit(const PartialTaskInfo& task);
  std::map<std::string, int> CountJobsPerDevice();
  void AddRunningJob(CPartialDownloadJob* job);
  // Without force only a changed value, and at most once per progress period.
  void UpdateProgress(CPartialDownloadJob* job, bool force);
  void CheckJobs();
  int JobResultStatus(CPartialDownloadJob* job);
  bool IsGiveUp(int errorCount);
  void WriteJobResult(CPartialDownloadJob* job);
  void MoveToStopped(JobMap::iterator running);
  bool IsTaskEnded(const PartialTaskInfo& task);
  void FinishTask(const PartialTaskInfo& task);
  void PurgeStoppedJobs(bool all);
  void StopAllJobs();
  void PutJob(CPartialDownloadJob* job);
  void UpdateStatusSnapshot();
  void DoCancelRequests();
  void DoCancelTask(int taskId);
  bool IsTaskCancelling(int taskId);
  void SetCancelling(uint32_t taskId, bool on);
  void Mark(int step);

  PartialDownloadTimings m_timings;
  CPartialJobPool* m_pJobPool = nullptr;
  std::string m_strProgramDir;
  TW_HLOG m_hDBLog = nullptr;
  HOUNDKIT_HANDLE m_dog = nullptr;

  // The thread's own: running, stopped and waiting tasks, device states.
  JobMap m_running;
  JobMap m_stopped;
  std::map<uint32_t, PartialTaskInfo> m_waiting;
  std::map<std::string, int> m_deviceStates;
  // Per running job: the progress value last seen and when it was looked at.
  std::map<uint32_t, std::pair<int64_t, int64_t>> m_progressWritten;

  CMutexLock m_cancelLock;
  std::vector<int> m_cancelList;  // under m_cancelLock, arrival order, no duplicates
  // Tasks whose running job has its cancelled bit set; the request threads of AddTaskToDB
  // look here instead of at the running map.
  CMutexLock m_cancellingLock;
  std::set<int> m_cancelling;
  CMutexLock m_snapshotLock;
  std::vector<DownRecInfo> m_snapshot;  // under m_snapshotLock
};

// Distinct device IDNOs among the records.
int CountDistinctDevices(const std::vector<DownRecInfo>& list);
