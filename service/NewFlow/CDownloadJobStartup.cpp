/*
 * Takes a job from its queue item to a running download in a fixed order: length check,
 * destination, folders, writer and resume position, then the download. A step that fails marks the
 * job failed or gives it up and returns 0, so later steps can rely on the earlier ones. DoTask
 * passes the result to the owner, which may delete the task within that call.
 */
#include "service/NewFlow/CDownloadJobStartup.h"

#include <new>

#include "foundation/CFileLogger.h"
#include "service/NewFlow/CFileQueueItem.h"

// A failed allocation leaves m_pJob null instead of throwing; DoTask then returns 0 and the owner
// hears nothing.
CDownloadJobStartup::CDownloadJobStartup(CFileQueueItem* item, IDownloadJobOwner* owner)
    : m_pJob(new (std::nothrow) CDownloadJob(item, owner)), m_pOwner(owner) {}

CDownloadJobStartup::~CDownloadJobStartup() { delete m_pJob; }

// Clearing m_pJob moves ownership to the caller, so the destructor has nothing left to delete.
CDownloadJob* CDownloadJobStartup::TakeJob() {
  CDownloadJob* job = m_pJob;
  m_pJob = nullptr;
  return job;
}

int CDownloadJobStartup::DoTask() {
  if (m_pJob == nullptr) return 0;
  const int result = Startup();
  // The owner may delete this task here, so no member may be touched after the call.
  if (m_pOwner != nullptr) m_pOwner->OnJobStartup(this, result);
  return 1;
}

int CDownloadJobStartup::Startup() {
  CDownloadJob& job = *m_pJob;
  const char* idno = job.GetDevIDNO().c_str();
  const char* file = job.GetDevFilePath().c_str();
  if (job.GetFileLength() == 0) {
    // Nothing can ever be fetched for a file of no length: given up at once.
    GetFileLogger()->WriteLog(2, "***CDownloadJob::OpenRecWriter nFileLen=0");
    job.GiveUp();
    return 0;
  }
  if (!job.HasDeviceFileName() || !job.AllocDownFilePath()) {
    GetFileLogger()->WriteLog(2, "CDownloadJobStartup::Startup: [%s][%s] AllocDownPath Failed", idno, file);
    if (!job.HasDeviceFileName()) {
      job.GiveUp();  // no local name can ever be made for it
    } else {
      job.SetDownFailed();
      // A destination that another job writes is no fault of this attempt.
      if (!job.IsDestinationBusy()) job.CountFailedAttempt();
    }
    return 0;
  }
  GetFileLogger()->WriteLog(1, "CDownloadJobStartup::Startup: CreateDownPath");
  if (!job.CreateDownPath()) {
    job.SetDownFailed();
    job.CountFailedAttempt();
    GetFileLogger()->WriteLog(2, "CDownloadJobStartup::Startup: [%s][%s] CreateDownPath Failed", idno, file);
    return 0;
  }
  GetFileLogger()->WriteLog(1, "CDownloadJobStartup::Init: OpenRecWriter");
  int64_t offset = 0;
  const int opened = job.OpenRecWriter(&offset);
  if (opened == CDownloadJob::kOpenFailed) {
    job.SetDownFailed();
    job.CountFailedAttempt();
    GetFileLogger()->WriteLog(2, "CDownloadJobStartup::Startup: OpenRecWriter Failed [%s][%s]", idno, file);
    return 0;
  }
  // A complete file is a success that still returns 0, because no download runs for the owner to
  // keep; the item's finished status tells it from a failure.
  if (opened == CDownloadJob::kOpenComplete) {
    job.SetFinished();
    job.NotifyItemDone();
    GetFileLogger()->WriteLog(1, "CDownloadJobStartup::Startup: OpenRecWriter --- Down Finished [%s][%s]", idno, file);
    if (m_pOwner != nullptr) m_pOwner->OnRecordExisting(&job);
    return 0;
  }
  GetFileLogger()->WriteLog(1, "CDownloadJobStartup::Startup: StartRecDown");
  if (!job.StartRecDown(offset)) {
    job.SetDownFailed();
    job.CountFailedAttempt();
    GetFileLogger()->WriteLog(2, "CDownloadJobStartup::Startup: StartRecDown Failed [%s][%s]", idno, file);
    return 0;
  }
  return 1;
}
