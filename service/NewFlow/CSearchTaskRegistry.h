// The platform download tasks (down_task) of one device, each with the result of every
// search made for it by file attribute and day; the failure counts bound the retries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/xCriticalSection.h"
#include "foundation/xDateTime.h"

struct SearchResultEntry {
  uint8_t nFailCount = 0;  // 0..200
  uint8_t bSucceeded = 0;  // the result of the last search
};

class CSearchTaskRecord {
 public:
  explicit CSearchTaskRecord(const std::string& devIdno);

  // A task whose definition changed on the platform is searched as new.
  void Update(int32_t taskId, int32_t channel, int32_t downType, const xDateTime& begin,
              const xDateTime& end, int32_t alarmType);
  // Results are kept only for the attributes 1, 2, 4 and 5.
  void ResetResults();

  int32_t m_nTaskID = 0;
  int32_t m_nDownType = 0;
  xDateTime m_tmBegin;
  xDateTime m_tmEnd;
  int32_t m_nAlarmType = 0;
  int32_t m_nChannel = 99;
  std::string m_strDevIDNO;
  std::map<int32_t, std::map<uint32_t, SearchResultEntry>> m_results;  // attribute -> day
};

class CSearchTaskRegistry {
 public:
  using TaskMap = std::map<int32_t, CSearchTaskRecord*>;

  explicit CSearchTaskRegistry(const std::string& devIdno);
  CSearchTaskRegistry(const CSearchTaskRegistry&) = delete;
  CSearchTaskRegistry& operator=(const CSearchTaskRegistry&) = delete;
  ~CSearchTaskRegistry();

  void AddTask(int32_t taskId, int32_t channel, int32_t downType, const xDateTime& begin,
               const xDateTime& end, int32_t alarmType);
  void Clear();
  // The map with the lock held, until UnlockTasks.
  TaskMap& LockTasks();
  void UnlockTasks();
  CSearchTaskRecord* Find(int32_t taskId);
  size_t GetTaskCount();
  // The failure count after recording; 0 when there is no such task or attribute.
  int32_t SetSearchResult(int32_t taskId, int32_t fileAttr, uint32_t dayIndex, bool succeeded);
  int32_t GetFailureCount(int32_t taskId, int32_t fileAttr, uint32_t dayIndex);
  bool AllSearchesSucceeded(int32_t taskId);
  bool AnyFailedTooOften(int32_t taskId, int32_t limit);
  bool MaySearch(int32_t taskId, int32_t fileAttr, uint32_t dayIndex, int32_t limit);
  void GetAllTasks(std::vector<CSearchTaskRecord*>& out);

  // Written by the scheduler's task load.
  int32_t m_nLoadStamp = 0;
  int64_t m_tmRefresh;

 private:
  // With the lock held: the day results of the task's attribute, or null.
  std::map<uint32_t, SearchResultEntry>* FindDays(int32_t taskId, int32_t fileAttr);

  xCriticalSection m_lock;
  TaskMap m_tasks;
  std::string m_strDevIDNO;
};
