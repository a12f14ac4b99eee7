// The whole-file download manager. So far its thread runs idle cycles, re-reading the
// download settings every 10 s, and it keeps the flag that gates job starts.
#pragma once

#include "foundation/xCriticalSection.h"
#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"

class CDownloadManager : public xThread, public xSingleInstance<CDownloadManager> {
 public:
  CDownloadManager() = default;
  ~CDownloadManager() override { StopAndWait(); }

  // The server's Wi-Fi address is known: whole-file jobs may start from now on.
  void SetHasSetSvrWLanAddr();
  bool HasSetSvrWLanAddr();

 protected:
  void Execute() override;

 private:
  xCriticalSection m_lock;
  bool m_bHasSetSvrWLanAddr = false;  // under m_lock
};
