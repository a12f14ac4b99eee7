// One search pass over one recorder: the device's plan and platform tasks become search
// requests (one per day, search kind and time segment), run one after another through
// mediaquay; each request's accepted files go to the device's file queue under its day,
// with the task summaries for the download manager. Jobs are pooled.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CMutexLock.h"
#include "foundation/xDateTime.h"
#include "platform/houndkit/houndkit.h"
#include "foundation/CObjPool.h"
#include "service/NewFlow/QueueFileInfo.h"
#include "service/NewFlow/TaskSearchState.h"
#include "platform/netwire/RecFileInfo.h"
#include "service/core/xSafeMemoryCheck.h"

class CWifiDownDevice;
class CPlanRegistry;
class CSearchTaskRegistry;

struct FileSearchRequest {
  int32_t nKind = 0;  // 1 plan, 2 platform task
  int32_t nID = 0;
  int32_t nChannel = 0;
  int32_t nYear = 0, nMonth = 0, nDay = 0;
  int32_t nFileAttr = 0;  // 2 recordings, 1 pictures
  int32_t nRecType = 0;   // -1 all files, 1 alarm files only
  int32_t nAlarmMask = 0;
  int32_t nBeginSecond = 0, nEndSecond = 0;
  int32_t nTotal = 0;
  int32_t nDayIndex = 0;  // plan 0; task 1 for its first day
};

class CFileSearchJob : public xSafeMemoryCheck {
 public:
  CFileSearchJob();
  CFileSearchJob(const CFileSearchJob&) = delete;
  CFileSearchJob& operator=(const CFileSearchJob&) = delete;
  ~CFileSearchJob() override;

  void Init(const std::shared_ptr<CWifiDownDevice>& device);
  void Reset();
  void SearchNext();
  // The handle is taken and the generation raised under the lock; the library is stopped
  // outside it, because its stop waits for callbacks that take the lock.
  void StopSearch();
  bool IsIdle();
  bool HasNoPendingRequest();
  bool IsSearchTimeout(int64_t ms);
  void AddOneDaySearchResultToDownloader(HOUNDKIT_HANDLE dog);
  void SetSearchTaskResult(bool success);
  void DoSearchMsgCB(int msg, int param);
  void DoSearchDataCB(const RecFileInfo* file);

  std::shared_ptr<CWifiDownDevice> GetDevice();
  std::vector<QueueFileInfo> GetFoundFiles();
  int32_t GetCurrentFileAttr();
  void ClearHandle();

  // The request builders, on a given today and MaxDay.
  static void BuildPlanRequests(CPlanRegistry& plan, int32_t maxDay, int year, int month,
                                int day, std::list<FileSearchRequest>& out);
  static void BuildTaskRequests(CSearchTaskRegistry& tasks, std::list<FileSearchRequest>& out);
  // The filter of found files; false when the file is dropped (logged as it is dropped).
  static bool AcceptFile(const FileSearchRequest& request, const RecFileInfo& file,
                         const std::string& idno);
  static void FillQueueFileInfo(const FileSearchRequest& request, const RecFileInfo& file,
                                const std::string& idno, QueueFileInfo* out);

 private:
  struct SearchContext {
    CFileSearchJob* job;
    uint64_t generation;
  };
  static void OnSearchMsg(int msg, int param, void* context);
  static void OnSearchFile(const RecFileInfo* file, void* context);
  void HandleMsg(uint64_t generation, int msg, int param);
  void HandleFile(uint64_t generation, const RecFileInfo* file);
  void AddPlanRequests();
  void AddTaskRequests();
  TaskSearchState& TaskEntry();
  void SetSearchTaskResultLocked(bool success);

  std::vector<QueueFileInfo> m_vecFiles;
  std::shared_ptr<CWifiDownDevice> m_device;  // held, so a pass never outlives its record
  int64_t m_hSearch = 0;
  int32_t m_bIdle = 1;
  std::string m_strDevIDNO;
  int64_t m_tmStart = 0;
  FileSearchRequest m_CurrentJob;
  std::list<FileSearchRequest> m_listPending;
  CMutexLock m_lock;
  TaskSearchStateMap m_mapTaskStates;
  uint64_t m_nGeneration = 0;
  std::unique_ptr<SearchContext> m_pContext;
};

// Grow step 10, keep count 1024; never destroyed, so that shut-down may still give back.
CObjPool<CFileSearchJob>& GetFileSearchJobPool();
