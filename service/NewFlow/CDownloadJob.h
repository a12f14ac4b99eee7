// The whole-file download job: one recorder file, whole, into the storage layout. pullkit
// delivers the blocks, the job puts each into a shared-memory mailbox, and SpoolScribe
// writes the file and records the bytes on disk in the day's progress file; the job's
// watcher follows that value and the job is finished when it equals the file's length.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/CMappingWriter.h"
#include "foundation/CMutexLock.h"
#include "foundation/CThreadBase.h"
#include "platform/win/WinEvent.h"
#include "service/NewFlow/CBaseDownloadJob.h"
#include "service/NewFlow/CFrameRingBufferEx.h"
#include "service/NewFlow/PullkitRecDown.h"

class CDownloadJob;
class CDownloadJobStartup;
class CFileQueueItem;

// What the jobs tell the engine around them; the download manager implements it. A job
// counts its own failed attempts on its item: the owner counts none.
class IDownloadJobOwner {
 public:
  virtual ~IDownloadJobOwner() = default;
  // On the pool thread after Startup: 1 started, 0 not (the job failed, or found its file
  // complete). The owner keeps or deletes the job and deletes the task.
  virtual void OnJobStartup(CDownloadJobStartup* startup, int result) = 0;
  // The destination already held the whole file; no download ran (RecordExistingCount).
  virtual void OnRecordExisting(CDownloadJob*) {}
  // An item's down_file row changed: the device queues should be written within 5 s.
  virtual void RequestQueueFlush() {}
  // The writer program: SpoolScribe in the program folder.
  virtual std::wstring GetWriterProgram();
};

class CDownloadJob : public CBaseDownloadJob {
 public:
  static constexpr uint32_t kMailboxCapacity = 0x200000;
  static constexpr uint32_t kMailboxWriteMs = 60000;
  static constexpr uint32_t kWatchPeriodMs = 3000;
  static constexpr uint32_t kDrainMs = 1000;
  // How long a writer told to end may take before it is ended by force.
  static constexpr uint32_t kWriterGraceMs = 500;

  // Results of OpenRecWriter.
  enum { kOpenFailed = 0, kOpenReady = 1, kOpenComplete = 2 };

  CDownloadJob(CFileQueueItem* item, IDownloadJobOwner* owner);
  ~CDownloadJob() override;
  CDownloadJob(const CDownloadJob&) = delete;
  CDownloadJob& operator=(const CDownloadJob&) = delete;

  virtual int OpenRecWriter(int64_t* offset);
  virtual void CloseRecWriter();
  // 1 started, 0 refused (a download runs already).
  virtual int StartRecDown(int64_t offset);
  // Ends the download and the writer and hands the outcome to the item; 1 when it did.
  virtual int StopRecDown();
  virtual void CheckRecWriterEnd();

  // 1 when a destination was chosen and claimed for this job; 0 when no disk, no path, or
  // another running job writes that destination.
  int AllocDownFilePath();
  // The device path has a file name that can be a local one.
  bool HasDeviceFileName() const;
  // AllocDownFilePath failed because another running job writes that destination.
  bool IsDestinationBusy() const { return m_bDestinationBusy != 0; }
  int CreateDownPath();
  std::wstring GetDownFilePath();
  // 1 and the destination on that drive; 0 when the device path has no "\" or "/", or its
  // file name cannot be a local name.
  int MakeDownFilePath(char drive, const std::string& devFile, std::wstring* path);

  int64_t GetDownLength();
  void SetDownLength(int64_t length);
  bool IsDownComplete();
  void UpdateDataTick();
  bool IsNoDataTimeOut(uint32_t ms);
  bool IsEnded();
  bool IsFailed();
  bool IsCancel();
  void SetFinished();
  void SetDownFailed();
  void SetCancel();
  void SetNoDataTimeOut();
  int GetNoDataTimeOutCount();
  void SetItemResult();
  void NotifyItemDone();
  void FillZeroDataToRecFile();

  // Counts this attempt as failed on the item, once per job, and applies the item's rule.
  void CountFailedAttempt();
  // The file can never be fetched as asked (no length, no usable path): the item is given up.
  void GiveUp();

  CFileQueueItem* m_pItem;
  const std::string& GetDevIDNO() const { return m_strDevIDNO; }
  const std::string& GetDevFilePath() const { return m_strDevFile; }
  int64_t GetFileLength() const { return m_nFileLength; }
  std::string GetMailboxKey() const { return m_strMailboxKey; }
  const std::wstring& GetFileListPath() const { return m_strFileListPath; }
  const std::wstring& GetFileListKey() const { return m_strKey; }
  IDownloadJobOwner* GetOwner() const { return m_pOwner; }
  bool HasFrameRingStorage() { return m_frameRing.HasStorage(); }

 private:
  class DestinationClaim;

  static void DoDownMsgCB(int msg, int param, void* context);
  static void DoDownDataCB(const char* data, int length, int64_t offset, int reserved, void* context);
  static uint32_t StartSpoolScribe(void* context);
  void OnDownMsg(int msg, int param);
  void OnDownData(const char* data, int length, int64_t offset);
  void WatchWriter();
  // Resume position from the progress value and the file on disk; kOpenComplete when the
  // file is there whole.
  int ResumeOffset(int64_t* offset);
  void SetResumeValue(int64_t offset);

  std::string m_strDevIDNO;
  std::string m_strDevFile;
  int64_t m_nFileLength;
  std::wstring m_strDownFile;
  CMutexLock m_lock;
  int32_t m_bCancel = 0;
  int32_t m_bEnded = 0;
  std::atomic<int32_t> m_bDownEnd{0};
  int32_t m_bFailed = 0;
  int32_t m_bFailureCounted = 0;
  int32_t m_bResultGiven = 0;
  int32_t m_bDestinationBusy = 0;  // written and read on the starting thread
  std::wstring m_strKey;
  std::wstring m_strFileListPath;
  std::string m_strMailboxKey;
  CMappingWriter m_fileWriter;
  int32_t m_nNoDataTimeOutCount = 0;
  int64_t m_nLastDataTick = 0;
  int64_t m_nDownLength = 0;
  CThreadBase m_watcher;
  WinEvent m_watchStop;
  CFrameRingBufferEx m_frameRing;
  DownloadJobContext m_context;
  CPullkitRecDown m_recDown;
  std::unique_ptr<DestinationClaim> m_claim;
  IDownloadJobOwner* m_pOwner;
};
