// Carries the download engine: opens the main database pool, starts the engine's workers,
// waits to be told to stop, then stops them in reverse order and closes the pool.
#pragma once

#include <memory>

#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/tablewell/tablewell.h"
#include "platform/win/SingleInstanceMutex.h"

class CMainThread : public xThread, public xSingleInstance<CMainThread> {
 public:
  // Sockets of the whole process write to closed peers without a signal from here on.
  CMainThread();
  ~CMainThread() override { StopAndWait(); }

  bool OpenDBPool();
  void CloseDBPool();
  TW_HPOOL GetDBPool() const { return m_hMainPool; }
  // Kept and read by nobody.
  void SetFlag(int flag) { m_nFlag = flag; }
  // True when another holder has the fixed single-instance name; otherwise this object
  // takes the name and keeps it, and the result is false.
  bool CheckRunningInstance();

 protected:
  void Execute() override;

 private:
  TW_HPOOL m_hMainPool = nullptr;
  int m_nFlag = 0;
  std::unique_ptr<SingleInstanceMutex> m_mutex;
};
