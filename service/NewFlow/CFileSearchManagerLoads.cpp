// The loads of platform tasks (down_task) and daily plans (down_plan) into the device
// records, and the sweeps of the records that a load did not touch.
#include <json/json.h>

#include "foundation/xTick.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_plan.h"

namespace {

// A missing or null column is read as empty text, so the time it yields is whatever ParseDateTime
// makes of that.
xDateTime ParseRowTime(const Json::Value& row, const char* column) {
  const std::string text = row.get(column, "").asString();
  return xDateTime(DownSvrUtils::ParseDateTime(text.c_str(), "%04d-%02d-%02d %02d:%02d:%02d"));
}

}  // namespace

// Several rows may name the same device; each adds its task to that device's one registry. A
// failed query or a result that is not an array returns before any record or stamp is touched.
void CFileSearchManager::LoadDownTasks() {
  Json::Value rows;
  if (!db_utils::down_task::GetOnlineTasks(0, rows) || !rows.isArray()) return;
  for (const Json::Value& row : rows) {
    if (!row.isObject()) continue;
    std::shared_ptr<CWifiDownDevice> device = GetOrCreateDevice(row.get("IDNO", "").asString());
    if (!device) continue;
    device->SetVehiName(row.get("VehiName", "").asString());
    CSearchTaskRegistry* tasks = device->GetTaskRegistry();
    if (tasks == nullptr) continue;
    tasks->AddTask(row.get("ID", 0).asInt(), row.get("Channel", 0).asInt(),
                   row.get("Type", 0).asInt(), ParseRowTime(row, "BeginTime"),
                   ParseRowTime(row, "EndTime"), row.get("AlarmType", 0).asInt());
    // Both marks are needed by SweepStaleTasks: the stamp tells it that this load reached the
    // registry, and the tick is where the stale period starts.
    tasks->m_nLoadStamp = m_nLoadCounter;
    tasks->m_tmRefresh = xGetTickCount64();
  }
}

void CFileSearchManager::SweepStaleTasks(int32_t loadStamp) {
  SweepStale([&](CPlanRegistry* plan, CSearchTaskRegistry* tasks) {
    if (!tasks || tasks->m_nLoadStamp == loadStamp) return false;
    // The tasks go at the first sweep whose stamp differs, while the record itself stays until the
    // registry has also gone unloaded for longer than staleMs.
    tasks->Clear();
    // With the default of 3600000 ms, a registry last loaded at tick 1000000 lets its record go
    // only after tick 4600000. A plan that still has days or is not yet stale keeps the record,
    // since both registries share it.
    return xGetTickCount64() - tasks->m_tmRefresh > m_periods.staleMs &&
           (plan == nullptr || (plan->GetDayCount() == 0 && plan->IsStale(m_periods.staleMs)));
  });
}

void CFileSearchManager::LoadDownPlans() {
  Json::Value rows;
  if (!db_utils::down_plan::GetActivePlans(rows) || !rows.isArray()) return;
  for (const Json::Value& row : rows) {
    if (!row.isObject()) continue;
    const std::string idno = row.get("DevIDNO", "").asString();
    std::shared_ptr<CWifiDownDevice> device = GetOrCreateDevice(idno);
    if (!device) continue;
    device->SetVehiName(row.get("VehiName", "").asString());
    CPlanRegistry* plan = device->GetPlanRegistry();
    if (plan == nullptr) continue;
    plan->m_nPlanID = row.get("ID", 0).asInt();
    plan->m_strDevIDNO = idno;
    plan->m_nDownType = row.get("DownType", 0).asInt();
    plan->m_nAlarmType = row.get("AlarmType", 0).asInt();
    plan->m_nDownAlarmType = row.get("DownAlarmType", 0).asInt();
    // Plan rows replace rather than add up: a second row for the same device drops the days set by
    // the first.
    plan->ClearDays();
    // Columns count from 1 and the registry's days from 0, so Day1 goes to index 0 and Day7 to
    // index 6.
    for (int n = 1; n <= 7; ++n)
      plan->SetDayRanges(n - 1, row.get("Day" + std::to_string(n), "").asString());
    plan->SetLoadStamp(m_nLoadCounter);
  }
}

// Mirror of SweepStaleTasks: here the tasks can hold the record back, by being present or by
// having been refreshed within staleMs.
void CFileSearchManager::SweepStalePlans(int32_t loadStamp) {
  SweepStale([&](CPlanRegistry* plan, CSearchTaskRegistry* tasks) {
    if (!plan || plan->GetLoadStamp() == loadStamp) return false;
    plan->ClearDays();
    return plan->IsStale(m_periods.staleMs) &&
           (tasks == nullptr || (tasks->GetTaskCount() == 0 &&
                                 xGetTickCount64() - tasks->m_tmRefresh > m_periods.staleMs));
  });
}

void CFileSearchManager::SweepStale(
    const std::function<bool(CPlanRegistry*, CSearchTaskRegistry*)>& clearAndAskRemove) {
  xAutoLock hold(&m_devLock);
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    // The successor is taken first because RemoveDevice may erase this entry, which would leave
    // its iterator unusable.
    auto next = std::next(it);
    CWifiDownDevice& device = *it->second;
    if (clearAndAskRemove(device.GetPlanRegistry(), device.GetTaskRegistry())) RemoveDevice(it);
    it = next;
  }
}
