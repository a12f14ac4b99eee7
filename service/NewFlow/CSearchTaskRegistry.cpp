/*
 * Remembers for one device how the searches of its tasks went, by file attribute and day index.
 * AddTask creates or updates a record, SetSearchResult notes an outcome, and the query methods
 * judge by the entries found. A day without an entry counts neither as success nor as failure. The
 * registry owns the records; pointers from Find and GetAllTasks are used after the lock is
 * released and stay valid until Clear.
 */
#include "service/NewFlow/CSearchTaskRegistry.h"

#include <algorithm>

#include "foundation/xTick.h"

CSearchTaskRecord::CSearchTaskRecord(const std::string& devIdno)
    : m_tmBegin(xDateTime::ZeroDate()), m_tmEnd(xDateTime::ZeroDate()), m_strDevIDNO(devIdno) {
  ResetResults();
}

void CSearchTaskRecord::ResetResults() {
  m_results.clear();
  // Indexing creates an empty day map for each of these attributes. FindDays only looks up, so
  // results for an attribute without a map are dropped.
  for (int32_t attr : {1, 2, 4, 5}) m_results[attr];
}

void CSearchTaskRecord::Update(int32_t taskId, int32_t channel, int32_t downType,
                               const xDateTime& begin, const xDateTime& end, int32_t alarmType) {
  // Old outcomes belong to the old search parameters, so any change discards them; an identical
  // update keeps the failure counts.
  if (taskId != m_nTaskID || channel != m_nChannel || downType != m_nDownType ||
      begin != m_tmBegin || end != m_tmEnd || alarmType != m_nAlarmType)
    ResetResults();
  m_nTaskID = taskId;
  m_nChannel = channel;
  m_nDownType = downType;
  m_tmBegin = begin;
  m_tmEnd = end;
  m_nAlarmType = alarmType;
}

CSearchTaskRegistry::CSearchTaskRegistry(const std::string& devIdno)
    : m_tmRefresh(xGetTickCount64()), m_strDevIDNO(devIdno) {}

CSearchTaskRegistry::~CSearchTaskRegistry() { Clear(); }

void CSearchTaskRegistry::AddTask(int32_t taskId, int32_t channel, int32_t downType,
                                  const xDateTime& begin, const xDateTime& end,
                                  int32_t alarmType) {
  xAutoLock hold(&m_lock);
  // A known task keeps its record object, so pointers handed out earlier stay valid.
  CSearchTaskRecord*& record = m_tasks[taskId];
  if (record == nullptr) record = new CSearchTaskRecord(m_strDevIDNO);
  record->Update(taskId, channel, downType, begin, end, alarmType);
}

void CSearchTaskRegistry::Clear() {
  xAutoLock hold(&m_lock);
  for (auto& [id, record] : m_tasks) delete record;
  m_tasks.clear();
}

// Returns with the lock held; the caller must call UnlockTasks when done with the map.
CSearchTaskRegistry::TaskMap& CSearchTaskRegistry::LockTasks() {
  m_lock.Lock();
  return m_tasks;
}

void CSearchTaskRegistry::UnlockTasks() { m_lock.Unlock(); }

CSearchTaskRecord* CSearchTaskRegistry::Find(int32_t taskId) {
  xAutoLock hold(&m_lock);
  auto it = m_tasks.find(taskId);
  return it == m_tasks.end() ? nullptr : it->second;
}

size_t CSearchTaskRegistry::GetTaskCount() {
  xAutoLock hold(&m_lock);
  return m_tasks.size();
}

// Takes no lock itself: the caller must hold m_lock while it uses the returned pointer.
std::map<uint32_t, SearchResultEntry>* CSearchTaskRegistry::FindDays(int32_t taskId,
                                                                     int32_t fileAttr) {
  auto task = m_tasks.find(taskId);
  if (task == m_tasks.end()) return nullptr;
  auto attr = task->second->m_results.find(fileAttr);
  return attr == task->second->m_results.end() ? nullptr : &attr->second;
}

// Returns the failures in a row: fail, fail, success, fail gives 1, 2, 0, 1. An unknown task or
// attribute stores nothing and gives 0.
int32_t CSearchTaskRegistry::SetSearchResult(int32_t taskId, int32_t fileAttr,
                                             uint32_t dayIndex, bool succeeded) {
  xAutoLock hold(&m_lock);
  auto* days = FindDays(taskId, fileAttr);
  if (days == nullptr) return 0;
  auto day = days->find(dayIndex);
  if (day == days->end()) {
    SearchResultEntry entry;
    entry.nFailCount = succeeded ? 0 : 1;
    entry.bSucceeded = succeeded ? 1 : 0;
    (*days)[dayIndex] = entry;
    return entry.nFailCount;
  }
  SearchResultEntry& entry = day->second;
  entry.bSucceeded = succeeded ? 1 : 0;
  if (succeeded) {
    // The count stops at 200, so endless retries cannot overflow it.
    entry.nFailCount = 0;
  } else if (entry.nFailCount < 200) {
    ++entry.nFailCount;
  }
  return entry.nFailCount;
}

int32_t CSearchTaskRegistry::GetFailureCount(int32_t taskId, int32_t fileAttr,
                                             uint32_t dayIndex) {
  xAutoLock hold(&m_lock);
  auto* days = FindDays(taskId, fileAttr);
  if (days == nullptr) return 0;
  auto day = days->find(dayIndex);
  return day == days->end() ? 0 : day->second.nFailCount;
}

// A known task with no entries yet also gives true, so this does not prove that any search has
// run.
bool CSearchTaskRegistry::AllSearchesSucceeded(int32_t taskId) {
  xAutoLock hold(&m_lock);
  auto task = m_tasks.find(taskId);
  if (task == m_tasks.end()) return false;
  for (auto& [attr, days] : task->second->m_results)
    for (auto& [day, entry] : days)
      if (!entry.bSucceeded) return false;
  return true;
}

bool CSearchTaskRegistry::AnyFailedTooOften(int32_t taskId, int32_t limit) {
  xAutoLock hold(&m_lock);
  auto task = m_tasks.find(taskId);
  // An unknown task counts as failed here, while AllSearchesSucceeded gives false for it.
  if (task == m_tasks.end()) return true;
  // Limits below 5 are raised: with limit 3, a day must fail five times in a row.
  const int32_t bound = std::max(limit, 5);
  for (auto& [attr, days] : task->second->m_results)
    for (auto& [day, entry] : days)
      if (!entry.bSucceeded && entry.nFailCount >= bound) return true;
  return false;
}

bool CSearchTaskRegistry::MaySearch(int32_t taskId, int32_t fileAttr, uint32_t dayIndex,
                                    int32_t limit) {
  xAutoLock hold(&m_lock);
  if (m_tasks.count(taskId) == 0) return false;
  auto* days = FindDays(taskId, fileAttr);
  if (days == nullptr) return true;
  auto day = days->find(dayIndex);
  if (day == days->end()) return true;
  // Unlike AnyFailedTooOften this takes the limit as given: with limit 3, the third failure in a
  // row blocks the day. A day that succeeded may be searched again.
  return day->second.bSucceeded || day->second.nFailCount < limit;
}

// Appends to the list without clearing it first.
void CSearchTaskRegistry::GetAllTasks(std::vector<CSearchTaskRecord*>& out) {
  xAutoLock hold(&m_lock);
  for (auto& [id, record] : m_tasks) out.push_back(record);
}
