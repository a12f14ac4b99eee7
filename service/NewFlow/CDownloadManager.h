// The whole-file download manager: takes in the whole-file tasks that clients add, decides
// which device's queued file starts next under the configured limits, keeps the task rows'
// status in step and decides the results of whole-file and platform tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CMutexLock.h"
#include "foundation/xCriticalSection.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/houndkit/houndkit.h"
#include "platform/netwire/RecFileInfo.h"
#include "platform/taskhive/taskhive.h"
#include "platform/tablewell/tablewell.h"
#include "service/NewFlow/CDownloadJob.h"
#include "service/NewFlow/TaskSearchState.h"
#include "service/core/CDownSvrSettings.h"

class CDeviceFileQueue;
class CDownloadJobStartup;
class CFileQueueItem;
class CFileSearchManager;
class CMonitorMemory;

// The manager's periods; tests shorten them, the defaults are the service's.
struct DownloadManagerPeriods {
  int64_t idleDeviceMs = 60000;  // a device without jobs and files leaves the device table
  int64_t endedJobMs = 60000;    // an ended job is deleted this long after it ended
  uint32_t reloadMs = 10000;     // whole-file tasks
  uint32_t newTaskCheckMs = 3000;
  uint32_t resultsMs = 180000;
  uint32_t expiryMs = 900000;
  uint32_t printMs = 60000;
  uint32_t noDataMs = 180000;  // a running job without data this long is failed
};

class CDownloadManager : public xThread,
                         public xSingleInstance<CDownloadManager>,
                         public IDownloadJobOwner {
 public:
  // The next file of a device's queue, or null (the search scheduler's side of picking).
  typedef std::function<CFileQueueItem*(const std::string& devIdno)> NextFileFunc;
  // The three maps of one decision pass, from task key to flag.
  typedef std::map<std::pair<int32_t, int32_t>, uint8_t> TaskFlagMap;

  // The settings object outlives the manager (both are process-wide, settings built first).
  explicit CDownloadManager(CDownSvrSettings& settings) : m_settings(settings) {}
  // Jobs still held (the thread never ran, or left some) are stopped and deleted.
  ~CDownloadManager() override;

  // Set before Start.
  void SetPeriods(const DownloadManagerPeriods& periods) { m_periods = periods; }
  void SetFileSearchManager(CFileSearchManager* search) { m_pSearch = search; }
  void SetMonitorMemory(CMonitorMemory* monitor) { m_pMonitor = monitor; }
  // The writer program the jobs start; SpoolScribe in the program folder unless set.
  void SetWriterProgram(const std::wstring& program) { m_strWriterProgram = program; }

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

  // Task results. Records come from the search side and the whole-file task load.
  void MergeTaskRecords(const TaskSearchStateMap& records);
  // Stores the item's state in its task's record and decides what can be decided.
  void RecordItemResult(CFileQueueItem* item);
  void WriteGivenUpItem(CFileQueueItem* item);
  void UpdateTaskResults();
  void UpdateDownTaskState(TaskFlagMap& cancelled, TaskFlagMap& result, TaskFlagMap& givenUp);
  bool HasTaskRecord(int32_t taskType, int32_t taskId);

  // Limits and picking.
  void LoadSettings();
  // MaxFile with Mode not 0, else FilePreDevice x MaxDevice.
  int32_t GetJobLimit();
  bool IsJobQueueFull();
  CFileQueueItem* PickNextItem(const NextFileFunc& nextFile);
  void AddDeviceJob(const std::string& devIdno);
  // The device's running jobs after giving one back; -1 for an unknown device.
  int ReleaseDeviceJob(const std::string& devIdno);
  void RefreshWaitingDevices(const std::vector<std::shared_ptr<CDeviceFileQueue>>& queues);
  size_t GetDeviceCount();
  size_t GetWaitingCount();
  size_t GetRunningJobCount();

  // What the jobs report (IDownloadJobOwner), on pool threads and job threads.
  void OnJobStartup(CDownloadJobStartup* startup, int started) override;
  void OnRecordExisting(CDownloadJob* job) override;
  void RequestQueueFlush() override;
  std::wstring GetWriterProgram() override;

  // The counters PrintInfo reports.
  int GetJobStartCount() const { return m_nJobStartCount; }
  int GetJobSuccessCount() const { return m_nJobSuccessCount; }
  int GetJobFinishedCount() const { return m_nJobFinishedCount; }
  int GetJobInitFailCount() const { return m_nJobInitFailCount; }
  int GetRecordExistingCount() const { return m_nRecordExistingCount; }

 protected:
  void Execute() override;

 private:
  void ResetTaskStates();
  bool HasNewTasks(int64_t& tick);
  void LoadDownFileTask(HOUNDKIT_HANDLE dog);
  bool CanStartJob();
  // True when a job was dispatched.
  bool StartWaitingJobs(HOUNDKIT_HANDLE dog);
  void DispatchJob(CFileQueueItem* item);
  void CheckDownloadJobFinish(HOUNDKIT_HANDLE dog);
  void OnJobFinished(CDownloadJob* job);
  void PurgeEndedJobs(bool force);
  void StopAllJobs();
  bool ProcessCancelQueue();
  int DoCancelDownFileTask(int taskId);
  int CancelQueuedItem(int taskId);
  bool CancelRunningJob(int taskId);
  // Posts a piece of upkeep to the task pool; it runs once and deletes itself.
  void PostUpkeep(std::function<void(TW_HLOG)> work);
  void DeleteExpired();
  void CheckDownFileExistState();
  void PrintInfo();

  // What the manager keeps of a running job besides the job itself.
  struct RunningJob {
    int64_t nStartTick = 0;
    int32_t nTaskType = 0;  // of the job's item
    int32_t nTaskID = 0;
  };
  struct DeviceJobs {
    int32_t nRunning = 0;
    int64_t nChanged = 0;  // tick of the last change
  };

  CDownSvrSettings& m_settings;
  DownloadManagerPeriods m_periods;
  CFileSearchManager* m_pSearch = nullptr;
  CMonitorMemory* m_pMonitor = nullptr;
  std::wstring m_strWriterProgram;
  CMutexLock m_flagLock;
  int32_t m_bHasSetSvrWLanAddr = 0;  // under m_flagLock
  CMutexLock m_jobLock;
  std::map<CDownloadJob*, RunningJob> m_runningJobs;  // under m_jobLock
  std::map<CDownloadJob*, int64_t> m_endedJobs;       // the manager's thread, end ticks
  xCriticalSection m_deviceLock;
  std::map<std::string, DeviceJobs> m_devices;  // under m_deviceLock
  std::list<std::string> m_waitingDevices;      // under m_deviceLock
  DownSvrDownloadSettings m_download{3, 10, 64, 2, 0};  // the manager's thread
  xCriticalSection m_recordLock;
  TaskSearchStateMap m_records;  // under m_recordLock
  CMutexLock m_logLock;
  TW_HLOG m_hLog = nullptr;  // under m_logLock
  CMutexLock m_cancelLock;
  std::list<int> m_cancelQueue;  // under m_cancelLock, arrival order, no duplicates
  TASKHIVE_HANDLE m_hTaskPool = nullptr;
  int64_t m_nLastTaskCheck = 0;  // the manager's thread
  int32_t m_nMaxTaskID = 0;
  std::atomic<int32_t> m_nJobStartCount{0};
  std::atomic<int32_t> m_nJobSuccessCount{0};
  std::atomic<int32_t> m_nJobFinishedCount{0};
  std::atomic<int32_t> m_nJobInitFailCount{0};
  std::atomic<int32_t> m_nRecordExistingCount{0};
};
