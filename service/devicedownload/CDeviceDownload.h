// The download of one device that the platform server gave this server: its worker fetches
// the device's download tasks and runs each as a day download, reporting every finished
// one; then it fetches the device's plan and downloads the last MaxDay days, oldest first.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CThreadBase.h"
#include "service/devicedownload/CDayDownload.h"
#include "service/devicedownload/DownSvrRecords.h"

struct DeviceDownloadContext;

class CDeviceDownload {
 public:
  static constexpr int64_t kRequestRetryMs = 30000;

  explicit CDeviceDownload(const DeviceDownloadContext& context);
  ~CDeviceDownload();
  CDeviceDownload(const CDeviceDownload&) = delete;
  CDeviceDownload& operator=(const CDeviceDownload&) = delete;

  void SetDownDeviceInfo(const DownDevInfo& info);
  void SetDownDeviceStatus(const DownDevStatus& status);
  DownDevStatus GetDownDeviceStatus() const;
  std::string GetIDNO() const { return m_info.IDNO(); }
  void StartWork();
  void StopWork();
  // Plan phase done, and its status (3 finished, 4 failed).
  bool GetPlanResult(int* status) const;
  void CollectStatus(std::vector<DownRecInfo>& list) { m_day.CollectStatus(list); }
  void RequestDayStop() { m_day.RequestStop(); }
  bool IsWorking() const { return m_thread.IsRunning(); }
  bool IsTaskPhaseDone() const { return m_bTaskDone; }
  int GetPlanDaysStarted() const { return m_nPlanDays; }
  CDayDownload& GetDayDownload() { return m_day; }

 private:
  void ResetPhases();
  static uint32_t WorkProcess(void* context);
  void TaskStep();
  void GetDownTask();
  void DownOneTask();
  void TaskWait();
  void SendTaskStatus();
  void PlanStep();
  void GetDownPlan();
  void DownOneDay();
  void DownWait();
  void EndPlanPhase(int status);
  uint32_t Self() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }
  const char* IDNO() const { return m_info.raw; }

  const DeviceDownloadContext& m_context;
  DownDevInfo m_info{};
  mutable std::mutex m_statusLock;  // the manager and the day's worker read the status
  DownDevStatus m_status{};         // under m_statusLock
  CDayDownload m_day;
  CThreadBase m_thread;
  std::atomic<bool> m_bPlanDone{false};
  std::atomic<int> m_nPlanStatus{0};
  std::atomic<bool> m_bTaskDone{false};
  bool m_bTasksFetched = false;
  std::deque<DownTaskInfo> m_tasks;
  bool m_bFetchTasksNow = true;
  int64_t m_taskRequestTick = 0;
  bool m_bTaskRunning = false;
  DownTaskInfo m_task{};
  DownPlanInfo m_plan{};
  bool m_bPlanLoaded = false;
  bool m_bFetchPlanNow = true;
  int64_t m_planRequestTick = 0;
  bool m_bDayStarted = false;
  std::atomic<int> m_nPlanDays{0};
};
