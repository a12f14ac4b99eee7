// The search scheduler. So far its thread runs idle 3 s cycles and it holds no device
// queues, so its status is empty.
#pragma once

#include <vector>

#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/netwire/DownRecInfo.h"

class CFileSearchManager : public xThread, public xSingleInstance<CFileSearchManager> {
 public:
  CFileSearchManager() = default;
  ~CFileSearchManager() override { StopAndWait(); }

  // One record per file being downloaded of each live device queue; the count is the
  // number of queues that gave a record.
  void GetDownloadStatus(int& deviceCount, std::vector<DownRecInfo>& list);

  // Loads or refreshes the station registry from the type-7 servers of the database; a
  // failed query leaves the registry as it was.
  static void LoadWifiServers();

 protected:
  void Execute() override;
};
