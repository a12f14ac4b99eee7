// The start of one whole-file download job on a pool thread of the download manager: disk
// and path, folders, the resume position and the mailbox, then the download. The owner is
// told the result and takes the job with TakeJob; a job it does not take goes with the task.
#pragma once

#include "service/NewFlow/CDownloadJob.h"
#include "service/core/CThrdPoolTaskBase.h"

class CDownloadJobStartup : public CThrdPoolTaskBase {
 public:
  CDownloadJobStartup(CFileQueueItem* item, IDownloadJobOwner* owner);
  ~CDownloadJobStartup() override;
  CDownloadJobStartup(const CDownloadJobStartup&) = delete;
  CDownloadJobStartup& operator=(const CDownloadJobStartup&) = delete;

  // 0 without a job; else Startup, its result to the owner's OnJobStartup, and 1.
  int DoTask() override;
  // 1 when the download was started.
  int Startup();

  CDownloadJob* GetJob() const { return m_pJob; }
  CDownloadJob* TakeJob();

 private:
  CDownloadJob* m_pJob;
  IDownloadJobOwner* m_pOwner;
};
