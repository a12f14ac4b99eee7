// The search scheduler's record of one device: online state and times, the vehicle name and
// IP to report, and the device's file queue, plan registry and search-task registry.
// Records are pooled; the scheduler holds them through shared pointers whose last owner
// gives the record back, reset, so no caller can reach a record or queue after its release.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CObjPool.h"
#include "foundation/xCriticalSection.h"
#include "platform/houndkit/houndkit.h"
#include "service/NewFlow/CDeviceFileQueue.h"
#include "service/NewFlow/CPlanRegistry.h"
#include "service/NewFlow/CSearchTaskRegistry.h"
#include "service/NewFlow/QueueFileInfo.h"
#include "service/NewFlow/TaskSearchState.h"
#include "service/core/xSafeMemoryCheck.h"

// Where a record hands the task summaries of a search (the download manager's merge).
using TaskRecordsSink = std::function<void(const TaskSearchStateMap&)>;

class CWifiDownDevice : public xSafeMemoryCheck {
 public:
  CWifiDownDevice();
  CWifiDownDevice(const CWifiDownDevice&) = delete;
  CWifiDownDevice& operator=(const CWifiDownDevice&) = delete;
  ~CWifiDownDevice() override;

  void Init(const std::string& idno);
  void Reset();

  bool IsOnline();
  void SetOnline(int32_t flag);
  bool IsOfflineLongerThan(int64_t ms);
  bool IsSearchDue(int64_t ms);
  void MarkSearchStarted();
  void AddSearchResult(int32_t dayKey, const std::vector<QueueFileInfo>& records,
                       const TaskSearchStateMap& states, HOUNDKIT_HANDLE dog);
  void ResetFailures(int32_t dayKey, const std::vector<QueueFileInfo>& records,
                     HOUNDKIT_HANDLE dog);
  bool IsRemovable() const { return true; }

  std::string GetIDNO();
  std::string GetVehiName();
  void SetVehiName(const std::string& text);
  std::string GetDevIP();
  void SetDevIP(const std::string& text);
  std::shared_ptr<CDeviceFileQueue> GetFileQueue();
  CPlanRegistry* GetPlanRegistry() { return m_pPlan.get(); }
  CSearchTaskRegistry* GetTaskRegistry() { return m_pTasks.get(); }
  void SetHasFileTask(int32_t flag);
  bool HasFileTask();
  void SetTaskRecordsSink(TaskRecordsSink sink);

  // True while some item of the queue is held by a download job, or someone other than
  // this record holds the queue: the record must stay in the scheduler's map then.
  bool IsQueueInUse();

  // The scheduler's thread only.
  int32_t m_nOnlineCheckStamp = 0;
  int32_t m_bOfflineNotified = 0;

 private:
  xCriticalSection m_lock;
  int32_t m_bOnline = 0;
  std::string m_strDevIDNO;
  std::string m_strVehiName;
  std::string m_strDevIP;
  int64_t m_tmLastSearch = 0;
  std::shared_ptr<CDeviceFileQueue> m_pQueue;
  std::unique_ptr<CPlanRegistry> m_pPlan;
  std::unique_ptr<CSearchTaskRegistry> m_pTasks;
  int64_t m_tmOfflineSince = -1;
  int32_t m_bHasFileTask = 0;
  TaskRecordsSink m_sink;
};

// Grow step 10, keep count 1024; never destroyed, so that shut-down may still give back.
CObjPool<CWifiDownDevice>& GetWifiDownDevicePool();
// From the record pool, initialised for the IDNO.
CWifiDownDevice* AcquireWifiDownDevice(const std::string& idno);
// Resets the record and gives it back with the pool's trim interval.
void ReleaseWifiDownDevice(CWifiDownDevice* device);
// A pooled record whose last owner releases it.
std::shared_ptr<CWifiDownDevice> AcquireSharedWifiDownDevice(const std::string& idno);
