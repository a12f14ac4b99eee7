/*
 * A worker thread takes one device through two phases, one step per pass of its loop: first the
 * server's download tasks, then the days of its plan. Both phases run on the single day download
 * m_day, which is stopped before it is started again. Plain flags such as m_bTasksFetched and
 * m_bPlanLoaded pick the next step and belong to the worker while it runs; other threads see
 * progress through the atomic members and the status under m_statusLock.
 */
#include "service/devicedownload/CDeviceDownload.h"

#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/TextTimeFuncs.h"
#include "platform/win/WinTime.h"
#include "foundation/xTick.h"
#include <algorithm>
#include "service/devicedownload/DeviceDownloadContext.h"
#include "service/devicedownload/DeviceDownloadStateTable.h"

namespace {

int SecondOfDay(const SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; }

std::string TimeText(const SYSTEMTIME& t) { return SysTimeToString(t).c_str(); }

}  // namespace

CDeviceDownload::CDeviceDownload(const DeviceDownloadContext& context)
    : m_context(context), m_day(context) {
  m_day.SetOwner(this);
  ResetPhases();
}

CDeviceDownload::~CDeviceDownload() {
  // The worker goes first: while it runs, it could start m_day again after that had been stopped.
  StopWork();
  m_day.StopWork();
}

// IDNO() hands out raw as a C string, so its last byte is forced to zero. No lock guards m_info
// and the worker reads it, so set it before StartWork.
void CDeviceDownload::SetDownDeviceInfo(const DownDevInfo& info) {
  m_info = info;
  m_info.raw[sizeof m_info.raw - 1] = 0;
  GetFileLogger()->WriteLog(1, "CDeviceDownload::SetDownDeviceInfo [%08X][%s]", Self(), IDNO());
}

void CDeviceDownload::SetDownDeviceStatus(const DownDevStatus& status) {
  // Both texts are terminated in a local copy before it is published, and the log line uses that
  // copy, which keeps the logging outside the lock.
  DownDevStatus copy = status;
  copy.szVehiName[sizeof copy.szVehiName - 1] = 0;
  copy.szDevIP[sizeof copy.szDevIP - 1] = 0;
  {
    std::lock_guard<std::mutex> lock(m_statusLock);
    m_status = copy;
  }
  GetFileLogger()->WriteLog(1, "CDeviceDownload::SetDownDeviceStatus [%08X][%s] Protocol:%d, FactoryType:%d, IP:%s",
                            Self(), IDNO(), copy.nProtocol, copy.nFactoryType, copy.szDevIP);
}

DownDevStatus CDeviceDownload::GetDownDeviceStatus() const {
  std::lock_guard<std::mutex> lock(m_statusLock);
  return m_status;
}

void CDeviceDownload::StartWork() {
  if (m_thread.IsRunning()) return;
  m_context.SetState(IDNO(), DeviceDownloadStateTable::kDeviceStarted, true);
  // Has to come before the thread starts, because the worker uses the phase fields without a lock.
  ResetPhases();
  m_thread.StartThread(&CDeviceDownload::WorkProcess, this);
  GetFileLogger()->WriteLog(1, "CDeviceDownload::StartWork Success [%08X][%s]", Self(), IDNO());
}

void CDeviceDownload::ResetPhases() {
  // With the fetch-now flags set, the first request of each phase skips the 30000 ms wait counted
  // from the ticks set here.
  m_bFetchTasksNow = true;
  m_bTaskDone = false;
  m_bTaskRunning = false;
  memset(&m_task, 0, sizeof m_task);
  m_taskRequestTick = m_context.Now();
  m_tasks.clear();
  m_bTasksFetched = false;
  m_bPlanDone = false;
  m_nPlanStatus = 0;
  m_bPlanLoaded = false;
  m_bFetchPlanNow = true;
  m_bDayStarted = false;
  m_nPlanDays = 0;
  m_planRequestTick = m_context.Now();
}

void CDeviceDownload::StopWork() {
  if (!m_thread.IsRunning()) return;
  const int64_t start = xGetTickCount64();
  // Waits without limit. The loop notices a stop only between steps, so a server request in
  // progress is finished first. m_day is not stopped here; the destructor does that.
  m_thread.StopThread(INFINITE);
  GetFileLogger()->WriteLog(1, "CDeviceDownload::StopWork Success [%08X][%s][%lld]", Self(), IDNO(),
                            static_cast<long long>(xGetTickCount64() - start));
}

bool CDeviceDownload::GetPlanResult(int* status) const {
  if (status) *status = m_nPlanStatus;
  return m_bPlanDone;
}

uint32_t CDeviceDownload::WorkProcess(void* context) {
  auto* self = static_cast<CDeviceDownload*>(context);
  GetFileLogger()->WriteLog(1, "CDeviceDownload::WorkProcess Begin:[%s] %u", self->IDNO(),
                            self->m_thread.GetThreadId());
  // WaitForStop both paces the loop and ends it. Once both phases are done, the thread idles here
  // until it is stopped.
  while (!self->m_thread.WaitForStop(self->m_context.stepMs)) {
    if (!self->m_bTaskDone)
      self->TaskStep();
    else if (!self->m_bPlanDone)
      self->PlanStep();
  }
  GetFileLogger()->WriteLog(1, "CDeviceDownload::WorkProcess End:[%s] %u", self->IDNO(),
                            self->m_thread.GetThreadId());
  return 0;
}

void CDeviceDownload::TaskStep() {
  if (!m_bTasksFetched)
    GetDownTask();
  else if (!m_bTaskRunning)
    DownOneTask();
  else
    TaskWait();
}

// A failed request, a nonzero result or an unreadable reply leaves m_bTasksFetched and m_bTaskDone
// unset, so TaskStep comes back here and asks again after kRequestRetryMs. An answer without tasks
// ends the phase, and the plan phase begins.
void CDeviceDownload::GetDownTask() {
  if (!m_bFetchTasksNow && !m_context.Elapsed(m_taskRequestTick, kRequestRetryMs)) return;
  m_context.SetState(IDNO(), DeviceDownloadStateTable::kServerExchange, false);
  char request[128] = {};
  SetFieldText(request, sizeof request, IDNO());
  BYTE result = 1;
  std::vector<uint8_t> reply;
  int32_t count = 0;
  DownDevStatus status{};
  std::vector<DownTaskInfo> tasks;
  if (m_context.sendRequest(DOWN_SVR_SUB_GET_DOWN_TASK, request, sizeof request,
                            DOWN_SVR_SUB_GET_DOWN_TASK_ACK, &result, &reply) &&
      result == 0 && ReadTaskReply(reply.data(), reply.size(), &count, &status, &tasks)) {
    SetDownDeviceStatus(status);
    GetFileLogger()->WriteLog(1, "CDeviceDownload::GetDownTask [%08X][%s]", Self(), IDNO());
    if (count < 1) {
      GetFileLogger()->WriteLog(2, "CDeviceDownload::GetDownTask Task No Exist [%08X][%s]", Self(), IDNO());
      m_bTaskDone = true;
    } else {
      m_context.SetState(IDNO(), DeviceDownloadStateTable::kServerExchange, true);
      GetFileLogger()->WriteLog(2, "CDeviceDownload::GetDownTask Success [%08X][%s](%d)", Self(),
                                IDNO(), count);
      m_bTasksFetched = true;
      SYSTEMTIME now;
      GetLocalTime(&now);
      for (const DownTaskInfo& task : tasks) {
        if (CompareSysTime(task.tmBegin, now) >= 0) {
          GetFileLogger()->WriteLog(2, "CDeviceDownload::GetDownTask EndTime [%08X][%s] Unvalid(%s)",
                                    Self(), IDNO(), TimeText(task.tmEnd).c_str());
          continue;
        }
        GetFileLogger()->WriteLog(1, "CDeviceDownload::GetDownTask AddDownTask [%08X][%s] BegTime(%s) EndTime(%s), Type:%d, Channel:%d, AlarmInfo:%d",
                                  Self(), IDNO(), TimeText(task.tmBegin).c_str(),
                                  TimeText(task.tmEnd).c_str(), task.nDownType, task.nChannel,
                                  task.nAlarmInfo);
        m_tasks.push_back(task);
      }
      if (m_tasks.empty()) {
        GetFileLogger()->WriteLog(1, "CDeviceDownload::GetDownTask Task Empty [%08X][%s]", Self(), IDNO());
        m_bTaskDone = true;
      }
    }
  }
  m_bFetchTasksNow = false;
  // Taken after the request, so a slow one does not shorten the pause before the retry.
  m_taskRequestTick = m_context.Now();
}

void CDeviceDownload::DownOneTask() {
  if (m_tasks.empty()) {
    GetFileLogger()->WriteLog(1, "CDeviceDownload::DownOneTask Down Finished [%08X][%s]", Self(), IDNO());
    m_bTaskDone = true;
    return;
  }
  // Copied, since the entry is popped below while SendTaskStatus still needs the task's id once
  // the day is done.
  m_task = m_tasks.front();
  // A task fills only the first window, in seconds of the day: 08:30:00 to 09:15:30 gives {30600,
  // 0, 33330, 0, 0, 0}.
  const int32_t windows[6] = {SecondOfDay(m_task.tmBegin), 0, SecondOfDay(m_task.tmEnd), 0, 0, 0};
  m_day.StartWork(IDNO(), m_task.tmBegin.wYear, m_task.tmBegin.wMonth, m_task.tmBegin.wDay, windows,
                  m_task.nDownType, static_cast<uint32_t>(m_task.nAlarmInfo));
  GetFileLogger()->WriteLog(1, "CDeviceDownload::DownOneTask [%08X][%s] %s, %s", Self(), IDNO(),
                            TimeText(m_task.tmBegin).c_str(), TimeText(m_task.tmEnd).c_str());
  m_bTaskRunning = true;
  m_tasks.pop_front();
}

// Stops the finished day so that m_day is free for the next task, then looks at its result. A
// failed task ends both phases: the remaining tasks are not started and the plan is not fetched.
void CDeviceDownload::TaskWait() {
  if (!m_day.IsDone()) return;
  m_day.StopWork();
  if (m_day.IsFailed()) {
    GetFileLogger()->WriteLog(1, "CDeviceDownload::TaskWait Task Failed [%08X][%s]", Self(), IDNO());
    m_bTaskDone = true;
    EndPlanPhase(4);
    return;
  }
  GetFileLogger()->WriteLog(1, "CDeviceDownload::TaskWait Task Finished [%08X][%s]", Self(), IDNO());
  SendTaskStatus();
  // m_bTaskRunning stays true from the first task on, so the later ones start from here; with the
  // list empty, this call ends the phase.
  DownOneTask();
}

// The answer is only logged and the report is not repeated, so a lost one does not hold up the
// next task.
void CDeviceDownload::SendTaskStatus() {
  const int32_t request[2] = {m_task.nTaskID, 1};
  BYTE result = 1;
  if (m_context.sendRequest(DOWN_SVR_SUB_SET_TASK_STATUS, request, sizeof request,
                            DOWN_SVR_SUB_SET_TASK_STATUS_ACK, &result, nullptr))
    GetFileLogger()->WriteLog(1, "CDeviceDownload::SendTaskStatus [%08X][%s] TaskID:%d, Result:%d",
                              Self(), IDNO(), m_task.nTaskID, result);
}

void CDeviceDownload::PlanStep() {
  if (!m_bPlanLoaded)
    GetDownPlan();
  else if (!m_bDayStarted)
    DownOneDay();
  else
    DownWait();
}

// Status 3 also covers a device without a plan, and 4 a failure in the task phase.
void CDeviceDownload::EndPlanPhase(int status) {
  m_nPlanStatus = status;
  m_bPlanDone = true;
}

// Retries in the same way as GetDownTask. When a plan arrives, its first day starts within the
// same step.
void CDeviceDownload::GetDownPlan() {
  if (!m_bFetchPlanNow && !m_context.Elapsed(m_planRequestTick, kRequestRetryMs)) return;
  m_context.SetState(IDNO(), DeviceDownloadStateTable::kServerExchange, false);
  char request[40] = {};
  SetFieldText(request, sizeof request, IDNO());
  BYTE result = 1;
  std::vector<uint8_t> reply;
  int32_t hasPlan = 0;
  DownPlanInfo plan{};
  DownDevStatus status{};
  if (m_context.sendRequest(DOWN_SVR_SUB_GET_DOWN_PLAN, request, sizeof request,
                            DOWN_SVR_SUB_GET_DOWN_PLAN_ACK, &result, &reply) &&
      result == 0 && ReadPlanReply(reply.data(), reply.size(), &hasPlan, &plan, &status)) {
    SetDownDeviceStatus(status);
    GetFileLogger()->WriteLog(1, "CDeviceDownload::GetDownPlan [%08X][%s]", Self(), IDNO());
    if (hasPlan) {
      m_context.SetState(IDNO(), DeviceDownloadStateTable::kServerExchange, true);
      GetFileLogger()->WriteLog(1, "CDeviceDownload::GetDownPlan Success [%08X][%s]", Self(), IDNO());
      m_plan = plan;
      m_bPlanLoaded = true;
      DownOneDay();
    } else {
      GetFileLogger()->WriteLog(1, "CDeviceDownload::GetDownPlan Plan No Exist [%08X][%s]", Self(), IDNO());
      EndPlanPhase(3);
    }
  }
  m_bFetchPlanNow = false;
  m_planRequestTick = m_context.Now();
}

void CDeviceDownload::DownOneDay() {
  const int maxDay = std::clamp(m_context.getMaxDay(), 1, 7);
  if (m_nPlanDays >= maxDay) {
    GetFileLogger()->WriteLog(1, "CDeviceDownload::DownOneDay Down Finished [%08X][%s]", Self(), IDNO());
    EndPlanPhase(3);
    return;
  }
  SYSTEMTIME now, date;
  GetLocalTime(&now);
  // Counts up from the oldest day to today: with maxDay 3, the offsets for m_nPlanDays 0, 1 and 2
  // are -2, -1 and 0 days. The weekday of the resulting date, not today's, then selects the
  // windows.
  SysTimeAddSeconds(&date, now, (m_nPlanDays - maxDay + 1) * 86400);
  const DownPlanDay& entry = m_plan.days[date.wDayOfWeek % 7];
  const int32_t windows[6] = {entry.nBegin1, entry.nBegin2, entry.nEnd1,
                              entry.nEnd2,   entry.nShiftMinutes, entry.nShiftSeconds};
  m_day.StartWork(IDNO(), date.wYear, date.wMonth, date.wDay, windows, m_plan.nDownType,
                  static_cast<uint32_t>(m_plan.nAlarmInfo));
  GetFileLogger()->WriteLog(1, "CDeviceDownload::DownOneDay [%08X][%s] %04d-%02d-%02d", Self(), IDNO(),
                            date.wYear, date.wMonth, date.wDay);
  m_bDayStarted = true;
  ++m_nPlanDays;
}

// m_bDayStarted stays true, so each later day starts from the last line here, and DownOneDay ends
// the phase once the limit is reached. A failed day leaves the days after it out.
void CDeviceDownload::DownWait() {
  if (!m_day.IsDone()) return;
  m_day.StopWork();
  if (m_day.IsFailed()) {
    GetFileLogger()->WriteLog(1, "CDeviceDownload::DownWait Down Failed [%08X][%s]", Self(), IDNO());
    EndPlanPhase(4);
    return;
  }
  GetFileLogger()->WriteLog(1, "CDeviceDownload::DownWait Down Finished [%08X][%s]", Self(), IDNO());
  DownOneDay();
}
