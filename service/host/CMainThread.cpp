/*
 * Runs the download side of the server: it opens the main database pool, connects the search,
 * download and progress managers with each other, starts them, and waits for termination. Shutdown
 * goes through the same parts with users stopped before what they depend on, and the pool is
 * closed last.
 */
#include "service/host/CMainThread.h"

#include <csignal>

#include "foundation/xFileLog.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CFileListManager.h"
#include "service/NewFlow/CFileProgressManager.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/CMonitorMemory.h"
#include "service/core/DownSvrUtils.h"
#include "service/host/ProcessObjects.h"

// Without this, writing to a connection the peer has closed would end the process; with the signal
// ignored, the write fails with EPIPE instead.
CMainThread::CMainThread() { signal(SIGPIPE, SIG_IGN); }

// True means the name is taken. The call that obtains the mutex returns false and keeps it in
// m_mutex, so a second call on the same object returns true.
bool CMainThread::CheckRunningInstance() {
  static const char kName[] = "{8E3B5C1A-2F47-4D96-B0A3-6C1E9F27D584}";
  if (m_mutex) return true;  // this object holds it: the name exists
  m_mutex = SingleInstanceMutex::Open(kName);
  return m_mutex == nullptr;
}

bool CMainThread::OpenDBPool() {
  const CDownSvrSettings& s = g_DownSvrSettings;
  TABLEWELL_Initialize(1);
  TABLEWELL_SetDBType(s.m_nDBType);
  m_hMainPool = TABLEWELL_OpenDBPool(s.m_strDBIP.c_str(), s.m_strDBName.c_str(),
                                     s.m_strDBUser.c_str(), s.m_strDBPassword.c_str(),
                                     s.m_nDBPort, 0);
  // On failure the handle is closed and nulled, so CloseDBPool later skips the pool and just
  // uninitialises the library.
  if (TABLEWELL_StartWork(m_hMainPool, 4, 128, 4) != 0) {
    TABLEWELL_CloseDBPool(m_hMainPool);
    m_hMainPool = nullptr;
    return false;
  }
  TABLEWELL_SetDefaultDBPool(m_hMainPool);
  DownSvrUtils::SetMainDBPool(m_hMainPool);
  return true;
}

void CMainThread::CloseDBPool() {
  if (m_hMainPool) {
    // Withdrawn from the shared helpers before the pool stops, so that they no longer refer to a
    // closing pool.
    DownSvrUtils::SetMainDBPool(nullptr);
    TABLEWELL_StopWork(m_hMainPool);
    TABLEWELL_CloseDBPool(m_hMainPool);
    m_hMainPool = nullptr;
  }
  TABLEWELL_UnInitialize();
}

void CMainThread::Execute() {
  xFileLog* extraLog = xFileLog::GetInstance();
  extraLog->Open(L"", L"NoltFetchdEx.txt");
  OpenDBPool();
  // Read once and kept, so that the manager is stopped below exactly when it was started, even if
  // the setting changes meanwhile.
  const bool progress = IsUpdateFileProgress();
  CFileListManager::GetInstance()->StartWriteThread();
  // All links between the managers are set before the first Start, so none of their threads runs
  // with one missing.
  g_FileSearchManager.SetMonitorMemory(&g_MonitorMemory);
  // The scheduler hands the download manager its writer and the search summaries; the
  // manager takes its files from the scheduler's queues, the mirror its snapshots.
  g_FileSearchManager.SetTaskRecordsSink(
      [](const TaskSearchStateMap& records) { g_DownloadManager.MergeTaskRecords(records); });
  g_FileSearchManager.SetDBLogHandleSink([](TW_HLOG log) { g_DownloadManager.SetDBLogHandle(log); });
  g_DownloadManager.SetFileSearchManager(&g_FileSearchManager);
  g_DownloadManager.SetMonitorMemory(&g_MonitorMemory);
  g_FileProgressManager.SetCollectProgress([](int& count, std::vector<DownProgressInfo>& list) {
    g_FileSearchManager.CollectProgress(count, list);
  });
  g_FileSearchManager.Start();
  g_DownloadManager.Start();
  g_PartialDownloadManager.Start();
  if (progress) g_FileProgressManager.Start();
  while (!IsTerminated()) SleepSeconds(5);
  // The loop above checks every 5 seconds, so shutdown can begin that much later than the request.
  extraLog->PrintA("Quiting download server ......");
  if (progress) g_FileProgressManager.StopAndWait();
  g_PartialDownloadManager.StopAndWait();
  g_DownloadManager.StopAndWait();
  // Stopped after the download and progress managers, since both draw on its data. The file list
  // writer and the pool follow once the managers have finished.
  g_FileSearchManager.StopAndWait();
  CFileListManager::GetInstance()->StopWriteThread();
  CFileListManager::DeleteInstance();
  CloseDBPool();
  extraLog->PrintA("Done.");
}
