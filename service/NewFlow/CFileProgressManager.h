// The progress mirror: every 3 s a snapshot of the files being downloaded becomes one
// progress row per file (through a stored procedure) and the progress row of every
// whole-file task; finished and stale progress rows are deleted. The same snapshot answers
// the configuration program's status query.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/CSRWLock.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/netwire/DownRecInfo.h"
#include "platform/tablewell/tablewell.h"
#include "service/NewFlow/DownProgressInfo.h"

// The mirror's periods; tests shorten them, the defaults are the service's.
struct FileProgressPeriods {
  uint32_t cycleMs = 1000;
  uint32_t snapshotMs = 3000;  // snapshot and progress rows
  uint32_t expiryMs = 3000;    // rows of tasks and files no longer updated
  uint32_t checkMs = 2000;     // the memory tables are made sure of
};

class CFileProgressManager : public xThread, public xSingleInstance<CFileProgressManager> {
 public:
  // Appends one record per file being downloaded; the count is of the queues that gave one.
  typedef std::function<void(int& count, std::vector<DownProgressInfo>& list)> CollectFunc;

  CFileProgressManager() = default;
  ~CFileProgressManager() override;

  // Set before Start: where the snapshot comes from (the search scheduler's queues).
  void SetCollectProgress(CollectFunc collect) { m_collect = std::move(collect); }
  void SetPeriods(const FileProgressPeriods& periods) { m_periods = periods; }

  // Appends the snapshot in its order and sets the count to the manager's device count.
  void GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list);

  // One cycle's parts, on the mirror's thread.
  void TakeSnapshot();
  void WriteProgressRows();
  void UpdateTaskProgress(const DownProgressInfo& record);
  bool DeleteFromMemoryTable(int64_t& tick);
  bool CheckMemoryTables(int64_t& tick, bool force);
  // The statement of one file's progress row (tick: the pass's tick as decimal text).
  static std::string MakeProgressSQL(const DownProgressInfo& record, const std::string& tick);
  // Only for a record whose task id is below 0; offered, called by nothing in the service.
  static int MakeTaskProgressSQL(const DownProgressInfo& record, std::string& sql);

 protected:
  void Execute() override;

 private:
  bool IsTimeUp(int64_t& tick, uint32_t period);

  CSRWLock m_lock;
  int m_nDeviceCount = 0;                   // under m_lock
  std::vector<DownProgressInfo> m_snapshot;  // under m_lock
  TW_HLOG m_hWriter = nullptr;               // the mirror's thread
  CollectFunc m_collect;
  FileProgressPeriods m_periods;
};
