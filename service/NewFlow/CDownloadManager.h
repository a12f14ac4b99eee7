// The whole-file download manager. So far its thread runs idle cycles, re-reading the
// download settings every 10 s, and it keeps the flag that gates job starts.
#pragma once

#include "foundation/xCriticalSection.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"

class CDownSvrSettings;

class CDownloadManager : public xThread, public xSingleInstance<CDownloadManager> {
 public:
  // The settings object outlives the manager (both are process-wide, settings built first).
  explicit CDownloadManager(CDownSvrSettings& settings) : m_settings(settings) {}
  ~CDownloadManager() override { StopAndWait(); }

  // The server's Wi-Fi address is known: whole-file jobs may start from now on.
  void SetHasSetSvrWLanAddr();
  bool HasSetSvrWLanAddr();

 protected:
  void Execute() override;

 private:
  CDownSvrSettings& m_settings;
  xCriticalSection m_lock;
  bool m_bHasSetSvrWLanAddr = false;  // under m_lock
};
