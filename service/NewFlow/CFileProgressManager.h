// The progress mirror. So far its thread runs idle 1 s cycles and its snapshot of
// downloads in progress is empty.
#pragma once

#include <vector>

#include "foundation/CSRWLock.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/netwire/DownRecInfo.h"

class CFileProgressManager : public xThread, public xSingleInstance<CFileProgressManager> {
 public:
  CFileProgressManager() = default;
  ~CFileProgressManager() override { StopAndWait(); }

  // Appends the snapshot in its order and sets the count to the manager's device count.
  void GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list);

 protected:
  void Execute() override;

 private:
  CSRWLock m_lock;
  std::vector<DownRecInfo> m_snapshot;  // under m_lock
  int m_nDeviceCount = 0;               // under m_lock
};
