// The time-range download manager. So far its thread runs idle 100 ms cycles and no
// partial download runs.
#pragma once

#include <vector>

#include "foundation/xCriticalSection.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/netwire/DownRecInfo.h"

class CPartialDownloadManager : public xThread, public xSingleInstance<CPartialDownloadManager> {
 public:
  CPartialDownloadManager() = default;
  ~CPartialDownloadManager() override { StopAndWait(); }

  // Appends one record per running partial download, then sets the count to the number of
  // distinct device IDNOs of the whole list.
  void AppendDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list);

 protected:
  void Execute() override;

 private:
  xCriticalSection m_lock;
};

// Distinct device IDNOs among the records.
int CountDistinctDevices(const std::vector<DownRecInfo>& list);
