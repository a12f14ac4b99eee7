// The time-range download manager: enters, loads, starts, watches and cancels the
// time-range tasks (down_file_task rows of TaskType 1) of this server's devices.
#pragma once

#include <set>
#include <vector>

#include "foundation/CMutexLock.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/win/WinTypes.h"
#include "platform/netwire/RecFileInfo.h"
#include "platform/netwire/DownRecInfo.h"

class CPartialDownloadManager : public xThread, public xSingleInstance<CPartialDownloadManager> {
 public:
  CPartialDownloadManager() = default;
  ~CPartialDownloadManager() override { StopAndWait(); }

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

 protected:
  void Execute() override;

 private:
  void DoCancelRequests();
  void DoCancelTask(int taskId);
  bool IsTaskCancelling(int taskId);

  CMutexLock m_cancelLock;
  std::vector<int> m_cancelList;  // under m_cancelLock, arrival order, no duplicates
  // Tasks whose running job has its cancelled bit set; the request threads of AddTaskToDB
  // look here instead of at the running map.
  CMutexLock m_cancellingLock;
  std::set<int> m_cancelling;
  CMutexLock m_snapshotLock;
};

// Distinct device IDNOs among the records.
int CountDistinctDevices(const std::vector<DownRecInfo>& list);
