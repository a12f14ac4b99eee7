// Carries the download engine: opens the main database pool, starts the engine's workers,
// waits to be told to stop, then stops them in reverse order and closes the pool.
#pragma once

#include "foundation/xSingleInstance.h"
#include "foundation/xThread.h"
#include "platform/tablewell/tablewell.h"

class CMainThread : public xThread, public xSingleInstance<CMainThread> {
 public:
  // Sockets of the whole process write to closed peers without a signal from here on.
  CMainThread();
  ~CMainThread() override { StopAndWait(); }

  bool OpenDBPool();
  void CloseDBPool();

 protected:
  void Execute() override;

 private:
  TW_HPOOL m_hMainPool = nullptr;
};
