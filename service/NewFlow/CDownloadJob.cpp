/*
 * Downloads one queued file from a device through a separate writer program. Library callbacks put
 * the data in a mailbox, the writer process moves it to disk and records its progress, and a
 * watcher thread follows that progress. The order is AllocDownFilePath, CreateDownPath,
 * OpenRecWriter, StartRecDown, then StopRecDown and CloseRecWriter. Callbacks, watcher and owner
 * share the state flags under m_lock. The file counts as finished when the recorded progress
 * equals its length, and the outcome is then passed to the queue item.
 */
#include "service/NewFlow/CDownloadJob.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/CFileLogger.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xDateTime.h"
#include "foundation/xFileQuery.h"
#include "foundation/xPath.h"
#include "foundation/xTextConvert.h"
#include "foundation/xTick.h"
#include "platform/win/WinProcess.h"
#include "service/NewFlow/CFileListManager.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/core/StorageLayout.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file.h"

namespace {

// Destinations that running jobs write: one file never has two writers.
class DestinationRegistry {
 public:
  // False when the path is already held. Paths are compared as text, so two spellings of one file
  // count as two files.
  bool Claim(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_paths.insert(path).second;
  }
  void Release(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_paths.erase(path);
  }

 private:
  std::mutex m_mutex;
  std::set<std::wstring> m_paths;
};

DestinationRegistry& Destinations() {
  static auto* registry = new DestinationRegistry;  // jobs may outlive static destruction
  return *registry;
}

// Every job's mailbox is its own, even for one file asked for twice, and in every instance.
std::string UniqueMailboxSuffix() {
  // In process 4711 the first two jobs get "-4711.1" and "-4711.2".
  static std::atomic<uint32_t> serial{0};
  return "-" + std::to_string(getpid()) + "." + std::to_string(++serial);
}

// The file name part of a device path: after the last "\", else the last "/"; empty when
// there is neither or the name cannot be a local file name.
std::wstring DeviceFileName(const std::string& devFile) {
  // Both \rec\a.avi and /rec/a.avi give a.avi, while a plain a.avi gives an empty name.
  const std::wstring wide = xUtf8ToWide(devFile);
  size_t sep = wide.find_last_of(L'\\');
  if (sep == std::wstring::npos) sep = wide.find_last_of(L'/');
  if (sep == std::wstring::npos) return std::wstring();
  return MakeSafeNameComponent(wide.substr(sep + 1));
}

// For an unlisted code the result points into the caller's buffer, so it must not be used after
// that buffer is gone.
const char* DownErrorText(int code, char* buffer, size_t size) {
  switch (code) {
    case 21:
      return "GPS_ERR_DEV_NO_EXIST";
    case 22:
      return "GPS_ERR_DEV_NO_RESP, No response from device.";
    case 23:
      return "GPS_ERR_DEV_DIS_ONLINE";
    case 26:
      return "GPS_ERR_DEV_CNT_FAILED";
    case 40:
      return "GPS_ERR_DEV_SESSION_LIMIT";
    case 62:
      return "GPS_ERR_FILE_NO_EXIST,Device or Server has no specified file.";
    default:
      snprintf(buffer, size, "(%d) defined in GPSErrorDef.h", code);
      return buffer;
  }
}

// The name is joined on directly, so the directory has to end in a separator.
std::wstring DefaultWriterProgram() { return std::wstring(GetAppDirW()) + L"SpoolScribe"; }

// Message numbers of the download library, as OnDownMsg tells them apart.
constexpr int kMsgFinished = -3;
constexpr int kMsgFailed = -1;
constexpr int kMsgData = 0;
// The same code that DownErrorText lists as GPS_ERR_DEV_SESSION_LIMIT.
constexpr int kErrSessionLimit = 40;

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // The search goes on behind the inserted text; otherwise replacing "a" by "aa" would never end.
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Holds a destination for one job until it is released or the job goes.
class CDownloadJob::DestinationClaim {
 public:
  // Does not claim the path itself: Claim must have succeeded first, because the destructor
  // releases the path in any case.
  explicit DestinationClaim(std::wstring path) : m_path(std::move(path)) {}
  ~DestinationClaim() { Destinations().Release(m_path); }
  DestinationClaim(const DestinationClaim&) = delete;
  DestinationClaim& operator=(const DestinationClaim&) = delete;

 private:
  std::wstring m_path;
};

std::wstring IDownloadJobOwner::GetWriterProgram() { return DefaultWriterProgram(); }

// The callback context is bound to the object's present generation, so callbacks are dropped once
// NewGeneration is called. An item passed in must already have its record, which holds for those
// from GetNextItem.
CDownloadJob::CDownloadJob(CFileQueueItem* item, IDownloadJobOwner* owner)
    : m_pItem(item), m_nFileLength(0), m_context(DownloadJobContext::For(this)), m_pOwner(owner) {
  if (m_pItem != nullptr) {
    // From here on GetNextItem passes over the item, so no second job gets it.
    m_pItem->SetJobAttached(1);
    m_strDevIDNO = m_pItem->GetDevIDNO();
    const QueueFileInfo* record = m_pItem->GetQueueFileInfo();
    m_strDevFile = record->GetFilePath();
    m_nFileLength = record->FileLength;
  }
}

// The order matters. Download and watcher end first, as both use the members. Then the destination
// is released, and only after that is the item detached, so a new job for the same item does not
// find its own file still claimed.
CDownloadJob::~CDownloadJob() {
  StopRecDown();
  CloseRecWriter();
  if (xSafeMemoryCheck::IsSafeMemory(m_pItem)) m_pItem->SetJobAttached(0);
  m_frameRing.Release();
}

// Returns 0 and leaves the path alone when the device path has no usable name, there is no item,
// or no folder can be built.
int CDownloadJob::MakeDownFilePath(char drive, const std::string& devFile, std::wstring* path) {
  const std::wstring name = DeviceFileName(devFile);
  if (name.empty() || m_pItem == nullptr) return 0;
  const QueueFileInfo* record = m_pItem->GetQueueFileInfo();
  std::wstring folder = BuildStorageFolder(drive, static_cast<uint32_t>(record->FileAttr), record->Year, record->Month,
                                           record->Day, m_pItem->GetVehiName(), m_strDevIDNO);
  if (folder.empty()) return 0;
  const size_t dot = name.find_last_of(L'.');
  const std::wstring ext = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
  const bool picture = folder.find(L"JPEG_FILE") != std::wstring::npos;
  const bool recording = folder.find(L"RECORD_FILE") != std::wstring::npos;
  // The extension outranks the folder chosen from the file's attributes: an avi meant for
  // JPEG_FILE goes to RECORD_FILE, and a jpg the other way. The comparison is case-sensitive, and
  // a folder containing both names is left as it is.
  if (ext == L"avi" && picture && !recording) ReplaceAll(folder, L"JPEG_FILE", L"RECORD_FILE");
  if (ext == L"jpg" && recording && !picture) ReplaceAll(folder, L"RECORD_FILE", L"JPEG_FILE");
  *path = folder + name;
  return 1;
}

int CDownloadJob::AllocDownFilePath() {
  char drive = 0;
  std::wstring path;
  // Builds the path for a drive letter; an empty result means that no path can be made there.
  const StorageCandidate candidate = [this](char letter) {
    std::wstring p;
    return MakeDownFilePath(letter, m_strDevFile, &p) ? p : std::wstring();
  };
  int result = 0;
  if (!ChooseStorageDrive("CDownloadJob::AllocDownPath", m_strDevIDNO, m_strDevFile, candidate, &drive, &path)) {
    GetFileLogger()->WriteLog(2, "CDownloadJob::AllocDownFilePath GetDisk Failed [%s][%s]", m_strDevIDNO.c_str(),
                              m_strDevFile.c_str());
  } else if (!Destinations().Claim(path)) {
    // Tells this case apart from finding no drive. The download path stays unset, so OpenRecWriter
    // would fail.
    m_bDestinationBusy = 1;
    GetFileLogger()->WriteLog(2, "CDownloadJob::AllocDownFilePath [%s][%s] written by another job, Path:%s",
                              m_strDevIDNO.c_str(), m_strDevFile.c_str(), xWideToUtf8(path).c_str());
  } else {
    // From here the claim object gives the path back, even if the job is destroyed early.
    m_claim = std::make_unique<DestinationClaim>(path);
    CAutoLock hold(&m_lock);
    m_strDownFile = path;
    result = 1;
    GetFileLogger()->WriteLog(1, "CDownloadJob::AllocDownFilePath [%s][%s] GetDisk Success! Path:%s",
                              m_strDevIDNO.c_str(), m_strDevFile.c_str(), xWideToUtf8(path).c_str());
  }
  GetFileLogger()->WriteLog(1, "CDownloadJob::AllocDownPath: %s", xWideToUtf8(GetDownFilePath()).c_str());
  return result;
}

// Applies the same name rule as MakeDownFilePath, so a bad name can be told from a lack of
// storage.
bool CDownloadJob::HasDeviceFileName() const { return !DeviceFileName(m_strDevFile).empty(); }

// Needs the path chosen by AllocDownFilePath.
int CDownloadJob::CreateDownPath() { return xCreateDirTree(xGetFileDir(GetDownFilePath())) ? 1 : 0; }

// Returns a copy made under the lock, as the watcher thread reads the path too.
std::wstring CDownloadJob::GetDownFilePath() {
  CAutoLock hold(&m_lock);
  return m_strDownFile;
}

int CDownloadJob::OpenRecWriter(int64_t* offset) {
  *offset = 0;
  // With length 0, IsDownComplete would be true before a single byte arrived.
  if (m_nFileLength == 0) {
    GetFileLogger()->WriteLog(2, "***CDownloadJob::OpenRecWriter nFileLen=0");
    return kOpenFailed;
  }
  const std::wstring file = GetDownFilePath();
  if (file.empty()) {
    GetFileLogger()->WriteLog(2, "***CDownloadFile::OpenRecWriter wstrFile.empty()");
    return kOpenFailed;
  }
  // Set before the resume check, so an item whose file is already complete also learns its path.
  m_pItem->SetDownSvrPath(xWideToUtf8(file));
  const QueueFileInfo* record = m_pItem->GetQueueFileInfo();
  m_strKey = xGetFileName(file);
  m_strFileListPath = MakeFileListPath(file, m_strDevIDNO, record->Year, record->Month, record->Day);
  const int resume = ResumeOffset(offset);
  // A complete file needs neither a mailbox nor a writer.
  if (resume == kOpenComplete) return kOpenComplete;
  // WatchWriter passes this key to the writer program, which is how both ends find the same
  // mailbox.
  m_strMailboxKey = m_strDevIDNO + "-" + xWideToUtf8(m_strKey) + UniqueMailboxSuffix();
  return m_fileWriter.Open(m_strMailboxKey.c_str(), kMailboxCapacity, false) ? kOpenReady : kOpenFailed;
}

// Weighs the recorded progress against the file on disk. For a length of 1000: progress 400 with
// 1000 bytes on disk resumes at 400; 400 with 250 resumes at 250; 1000 with 1000 is complete; 1200
// with a file present deletes it and starts at 0. Progress without a file also starts at 0.
int CDownloadJob::ResumeOffset(int64_t* offset) {
  const std::wstring file = GetDownFilePath();
  const int64_t length = m_nFileLength;
  int64_t at = FileListReadInt(m_strFileListPath, m_strKey, 0);
  const int64_t onDisk = xGetFileSize64(file);  // -1: no file
  if (at < 0) {
    at = 0;
    FileListDeleteKey(m_strFileListPath, m_strKey);
  } else if (at > 0) {
    // Progress beyond the length cannot belong to this recording, so both the file and its key are
    // dropped.
    if (onDisk >= 0 && at > length) {
      at = 0;
      unlink(xWideToUtf8(file).c_str());
      FileListDeleteKey(m_strFileListPath, m_strKey);
    } else if (onDisk >= length && at == length) {
      // All bytes are there already, so the item is finished without contacting the device.
      SetDownLength(at);
      m_pItem->SetDownLength(at);
      m_pItem->MarkFinished(0);
      const QueueFileInfo* record = m_pItem->GetQueueFileInfo();
      Json::Value row;
      if (!db_utils::down_file::GetFileInfo(m_strDevIDNO.c_str(), record->GetFilePath().c_str(),
                                            DownSvrUtils::FormatFileRecordTime(record).c_str(), record->TaskType,
                                            record->TaskID, row)) {
        // The lookup gave no row for this file, so the mark makes the next queue flush write one.
        m_pItem->SetDownFileChanged(1);
      }
      return kOpenComplete;
    } else if (onDisk < 0) {
      at = 0;
      FileListDeleteKey(m_strFileListPath, m_strKey);
    } else if (onDisk < at) {
      // The value ran ahead of the disk (an older writer, a lost write): the bytes that are
      // really there decide, and the writer must start at the same place.
      at = onDisk;
      SetResumeValue(at);
    }
  }
  SetDownLength(at);
  m_pItem->SetDownLength(at);
  *offset = at;
  return kOpenReady;
}

// Flushed at once, because the writer is another process that is given the progress file by its
// path.
void CDownloadJob::SetResumeValue(int64_t offset) {
  FileListWriteInt(m_strFileListPath, m_strKey, offset);
  FileListFlush(m_strFileListPath);
}

// Meant to follow StopRecDown. If the download or the watcher is still running, the claim is kept
// and the destination stays closed to other jobs.
void CDownloadJob::CloseRecWriter() {
  if (!m_strFileListPath.empty()) FileListFlush(m_strFileListPath);
  m_fileWriter.Close();
  // The destination is free again once nothing of this job can write it.
  if (!m_recDown.IsOpen() && !m_watcher.IsRunning()) m_claim.reset();
}

int CDownloadJob::StartRecDown(int64_t offset) {
  if (m_recDown.IsOpen()) return 0;
  // The event may still be set from an earlier stop and would end the new watcher on its first
  // wait.
  m_watchStop.Reset();
  // Data callbacks write to the mailbox, so OpenRecWriter must have returned kOpenReady before
  // this.
  m_recDown.Start(m_strDevIDNO.c_str(), m_strDevFile.c_str(), offset, &m_context, &CDownloadJob::DoDownMsgCB,
                  &CDownloadJob::DoDownDataCB);
  GetFileLogger()->WriteLog(1, "CDownloadJob::StartRecDown: start download [%s] record: %s, FileLen=%lld, offset=%lld",
                            m_strDevIDNO.c_str(), m_strDevFile.c_str(), static_cast<long long>(m_nFileLength),
                            static_cast<long long>(offset));
  // Starts the no-data period now, so time spent before the start does not count towards a
  // time-out.
  UpdateDataTick();
  m_pItem->SetTaskBegTime(xDateTime::Now());
  if (!m_watcher.IsRunning()) m_watcher.StartThread(&CDownloadJob::StartSpoolScribe, this);
  return 1;
}

// Ends the download in a fixed order: wake a blocked callback, close the library handle, stop the
// watcher, then settle the item. Returns 0 when nothing was running or when the job or item is
// gone.
int CDownloadJob::StopRecDown() {
  if (!m_recDown.IsOpen() && !m_watcher.IsRunning()) {
    // A start that failed before any download: its outcome still reaches the item.
    if (IsFailed() && xSafeMemoryCheck::IsSafeMemory(m_pItem)) SetItemResult();
    NotifyItemDone();
    return 0;
  }
  GetFileLogger()->WriteLog(1, "CDownloadJob::StopRecDown: start download [%s] record: %s, [%lld]",
                            m_strDevIDNO.c_str(), m_strDevFile.c_str(), static_cast<long long>(m_nFileLength));
  // A data callback waiting for room in the mailbox gives up now, so the library's stop
  // below does not wait for it.
  m_fileWriter.NotifyTerminate();
  m_recDown.Close();
  if (m_watcher.IsRunning()) {
    m_watchStop.Set();
    // Waits for the watcher to end, so the flags and the length below are final as far as it is
    // concerned.
    m_watcher.StopThread(INFINITE);
  }
  const bool item = xSafeMemoryCheck::IsSafeMemory(m_pItem);
  if (!IsSafeMemory() || !item) {
    GetFileLogger()->WriteLog(2, "CDownloadJob::StopRecDown: this->IsSafeMemory=%d, m_pItem->IsSafeMemory=%d",
                              IsSafeMemory() ? 1 : 0, item ? 1 : 0);
    return 0;
  }
  // The library's finished message outranks a cancel. With the flag cleared, SetItemResult decides
  // by length alone: complete is finished, short is failed, unless a failure was noted.
  if (m_bDownEnd.load() != 0) {
    CAutoLock hold(&m_lock);
    m_bCancel = 0;
  }
  m_pItem->SetTaskEndTime(xDateTime::Now());
  SetItemResult();
  // Comes last, so the requested flush finds the item's final state.
  NotifyItemDone();
  return 1;
}

// Goes by the library's finished message alone and does not compare lengths.
void CDownloadJob::CheckRecWriterEnd() {
  if (m_bDownEnd.load() != 0) SetFinished();
}

// Bytes the writer has recorded as stored, not bytes received: OnDownData does not raise this
// value, WatchWriter does.
int64_t CDownloadJob::GetDownLength() {
  CAutoLock hold(&m_lock);
  return m_nDownLength;
}

void CDownloadJob::SetDownLength(int64_t length) {
  CAutoLock hold(&m_lock);
  m_nDownLength = length;
}

bool CDownloadJob::IsDownComplete() { return GetDownLength() >= m_nFileLength; }

// Refreshed by received data and also by writer progress, so a slow disk that still moves on is
// not taken for a silent device.
void CDownloadJob::UpdateDataTick() {
  CAutoLock hold(&m_lock);
  m_nLastDataTick = xGetTickCount64();
}

bool CDownloadJob::IsNoDataTimeOut(uint32_t ms) {
  CAutoLock hold(&m_lock);
  // Exactly ms milliseconds is not yet a time-out; one more is.
  return xGetTickCount64() - m_nLastDataTick > static_cast<int64_t>(ms);
}

bool CDownloadJob::IsEnded() {
  CAutoLock hold(&m_lock);
  return m_bEnded != 0;
}

bool CDownloadJob::IsFailed() {
  CAutoLock hold(&m_lock);
  return m_bFailed != 0;
}

bool CDownloadJob::IsCancel() {
  CAutoLock hold(&m_lock);
  return m_bCancel != 0;
}

// Also clears an earlier failure, since a complete file outweighs an error message. The item is
// updated after the lock is released, so no call into it runs under the job's lock.
void CDownloadJob::SetFinished() {
  {
    CAutoLock hold(&m_lock);
    m_bEnded = 1;
    m_bFailed = 0;
  }
  if (xSafeMemoryCheck::IsSafeMemory(m_pItem)) m_pItem->MarkFinished(0);
}

// Changes the job's flags only. The item hears of the failure through CountFailedAttempt or
// SetItemResult.
void CDownloadJob::SetDownFailed() {
  CAutoLock hold(&m_lock);
  m_bFailed = 1;
  m_bEnded = 1;
}

// The failure flag is cleared so that SetItemResult does not turn the cancelled item into a failed
// one. The ended flag makes the watcher leave its loop within one watch period.
void CDownloadJob::SetCancel() {
  {
    CAutoLock hold(&m_lock);
    m_bCancel = 1;
    m_bFailed = 0;
    m_bEnded = 1;
  }
  if (xSafeMemoryCheck::IsSafeMemory(m_pItem)) m_pItem->SetStatus(kQueueCancelled);
}

// The job's own count grows with each call, while CountFailedAttempt charges the item at most once
// per job. A warning is logged from the fourth time-out on.
void CDownloadJob::SetNoDataTimeOut() {
  int count;
  {
    CAutoLock hold(&m_lock);
    count = ++m_nNoDataTimeOutCount;
  }
  CountFailedAttempt();
  if (xSafeMemoryCheck::IsSafeMemory(m_pItem)) m_pItem->IncTimeoutCount();
  if (count > 3) GetFileLogger()->WriteLog(2, "CDownloadJob::SetNoDataTimeOut: Count=%d", count);
}

int CDownloadJob::GetNoDataTimeOutCount() {
  CAutoLock hold(&m_lock);
  return m_nNoDataTimeOutCount;
}

// One job can fail in several ways, for instance by a failed message and then by a short file. The
// flag is tested and set under the lock, so the callback and watcher threads together add just one
// failure to the item.
void CDownloadJob::CountFailedAttempt() {
  {
    CAutoLock hold(&m_lock);
    if (m_bFailureCounted != 0) return;
    m_bFailureCounted = 1;
  }
  if (!xSafeMemoryCheck::IsSafeMemory(m_pItem)) return;
  m_pItem->IncFailCount();
  m_pItem->SetDownFailed();
}

// Both flags are set in advance so that a later CountFailedAttempt, or SetItemResult during
// StopRecDown, does not replace the given-up state.
void CDownloadJob::GiveUp() {
  {
    CAutoLock hold(&m_lock);
    m_bFailureCounted = 1;
    m_bResultGiven = 1;
    m_bFailed = 1;
    m_bEnded = 1;
  }
  if (xSafeMemoryCheck::IsSafeMemory(m_pItem)) {
    m_pItem->IncFailCount();
    m_pItem->SetStatus(kQueueGivenUp);
  }
}

// Settles the item at most once; callers check beforehand that it still exists. For a length of
// 1000 without a failure: 1000 stored is finished, even after a cancel; 600 after a cancel leaves
// the item as it is; 600 without one is failed.
void CDownloadJob::SetItemResult() {
  bool failed, cancelled;
  {
    CAutoLock hold(&m_lock);
    if (m_bResultGiven != 0) return;
    m_bResultGiven = 1;
    failed = m_bFailed != 0;
    cancelled = m_bCancel != 0;
  }
  if (!failed && IsDownComplete()) {
    m_pItem->MarkFinished(0);
  } else if (!failed && cancelled) {
    // the item keeps state 7
  } else {
    m_pItem->SetDownFailed();
  }
}

void CDownloadJob::NotifyItemDone() {
  if (!xSafeMemoryCheck::IsSafeMemory(m_pItem)) return;
  // Marked before the flush is requested, so that flush already finds the change.
  m_pItem->SetDownFileChanged(1);
  if (m_pOwner != nullptr) m_pOwner->RequestQueueFlush();
}

void CDownloadJob::FillZeroDataToRecFile() { GetFileLogger()->WriteLog(1, "***CDownloadJob::FillZeroDataToRecFile"); }

void CDownloadJob::DoDownMsgCB(int msg, int param, void* context) {
  if (context == nullptr) return;
  CBaseDownloadJob* job = DownloadJobContext::Resolve(context);
  if (job == nullptr) {
    GetFileLogger()->WriteLog(2, "CDownloadJob::DoDownMsgCB: !this->IsSafeMemory()");
    return;
  }
  // The cast holds because this class registers the callback with a context made from its own
  // object.
  static_cast<CDownloadJob*>(job)->OnDownMsg(msg, param);
}

void CDownloadJob::DoDownDataCB(const char* data, int length, int64_t offset, int, void* context) {
  if (context == nullptr) return;
  CBaseDownloadJob* job = DownloadJobContext::Resolve(context);
  // The item is tested here because OnDownData uses it without a further check.
  if (job == nullptr || !xSafeMemoryCheck::IsSafeMemory(static_cast<CDownloadJob*>(job)->m_pItem)) {
    GetFileLogger()->WriteLog(2, "CDownloadJob::DoDownDataCB: !this->IsSafeMemory() || !m_pItem->IsSafeMemory()");
    return;
  }
  static_cast<CDownloadJob*>(job)->OnDownData(data, length, offset);
}

// Waits up to kMailboxWriteMs for room, which slows the device down to the writer's pace. If there
// is still no room, the mailbox is shut down, and the watcher judges the attempt by what reached
// the disk.
void CDownloadJob::OnDownData(const char* data, int length, int64_t offset) {
  if (length <= 0) return;
  if (m_fileWriter.Write(data, static_cast<uint32_t>(length), kMailboxWriteMs)) {
    UpdateDataTick();
    m_pItem->AddDownData(offset, length);
    return;
  }
  m_fileWriter.NotifyTerminate();
  GetFileLogger()->WriteLog(2, "***CDownloadFile::DoDownDataCB: m_fileWriter.NotifyTerminate(%s)",
                            m_strMailboxKey.c_str());
}

// Runs on behalf of the library. A finished message means only that the device has sent
// everything; whether the file is complete is left to the watcher, which compares the recorded
// progress with the length.
void CDownloadJob::OnDownMsg(int msg, int param) {
  const bool item = xSafeMemoryCheck::IsSafeMemory(m_pItem);
  if (msg == kMsgFinished) {
    m_bDownEnd = 1;
    if (item) m_pItem->SetError(param);
    // The writer gets time to take the remaining data before the mailbox is ended; the other way
    // round the tail of the file could be lost.
    m_fileWriter.WaitDrained(kDrainMs);
    m_fileWriter.NotifyTerminate();
    GetFileLogger()->WriteLog(1, "CDownloadJob::DoDownMsgCB Finished GPS_CNT_MSG_FINISHED, [%s][%s], Msg:%d, Param:%d",
                              m_strDevIDNO.c_str(), m_strDevFile.c_str(), msg, param);
  } else if (msg == kMsgFailed) {
    char text[64];
    GetFileLogger()->WriteLog(2, "CDownloadJob::DoDownMsgCB Failed GPS_CNT_MSG_FAILED, [%s][%s], Msg=%d, Param=%d, Error=%s",
                              m_strDevIDNO.c_str(), m_strDevFile.c_str(), msg, param,
                              DownErrorText(param, text, sizeof(text)));
    SetDownFailed();
    if (item) m_pItem->SetError(param);
    m_fileWriter.WaitDrained(kDrainMs);
    m_fileWriter.NotifyTerminate();
    if (param == kErrSessionLimit) {
      // A busy recorder is no fault of the file: the attempt is not counted.
      CAutoLock hold(&m_lock);
      // CountFailedAttempt returns at once when it finds this flag, so a later call from the
      // watcher adds no failure either.
      m_bFailureCounted = 1;
    } else {
      CountFailedAttempt();
    }
    // Needed for the session limit, where CountFailedAttempt, which otherwise fails the item, was
    // not called.
    if (item) m_pItem->SetDownFailed();
  } else if (msg == kMsgData) {
    UpdateDataTick();
  }
}

// Thread entry: the result is always 0, and the outcome is left in the job's flags.
uint32_t CDownloadJob::StartSpoolScribe(void* context) {
  auto* job = static_cast<CDownloadJob*>(context);
  if (job != nullptr && job->IsSafeMemory()) job->WatchWriter();
  return 0;
}

// Runs on the watcher thread for the whole life of the writer process. It starts the program,
// copies its recorded progress into the job, ends it, and judges the result.
void CDownloadJob::WatchWriter() {
  const int64_t start = GetDownLength();
  const int64_t length = m_nFileLength;
  if (start >= length) return;
  const std::wstring program = m_pOwner != nullptr ? m_pOwner->GetWriterProgram() : DefaultWriterProgram();
  // The order of these arguments is the writer's command line, so a change here needs the same
  // change in that program. The last one is this process's id.
  const std::vector<std::string> args = {m_strMailboxKey,
                                         xWideToUtf8(m_strFileListPath),
                                         xWideToUtf8(GetDownFilePath()),
                                         std::to_string(length),
                                         "0",
                                         std::to_string(getpid())};
  ProcessHandle child;
  if (!xFileExists(program) || !StartProcess(xWideToUtf8(program), args, std::string(), true, &child)) {
    // Without a writer nothing reaches the disk: the attempt fails now, not after the
    // manager's no-data time-out.
    GetFileLogger()->WriteLog(2, "No SpoolScribe.exe found");
    // A cancelled job keeps its state; only a job still wanted is charged with the failure.
    if (!IsCancel()) {
      SetDownFailed();
      CountFailedAttempt();
    }
    m_fileWriter.NotifyTerminate();
    return;
  }
  m_fileWriter.AddWaitHandle(m_watchStop.GetWaitHandle());
  const WaitHandle handles[] = {child.GetFd(), m_watchStop.GetWaitHandle()};
  int64_t seen = start;
  // The flag is looked at once per period, so a cancel or failure is noticed after kWatchPeriodMs
  // at the latest.
  while (!IsEnded()) {
    const unsigned r = WaitForHandles(handles, 2, kWatchPeriodMs);
    if (r != WAIT_TIMEOUT) break;  // the writer ended, or the watcher is stopped
    const int64_t value = FileListReadInt(m_strFileListPath, m_strKey, 0);
    if (value > seen) {
      // Only the increase is added: starting at 400, a recorded 650 raises the length by 250 to
      // 650. A value that falls back is ignored.
      SetDownLength(GetDownLength() + value - seen);
      UpdateDataTick();
      seen = value;
    }
  }
  // A writer told to stop ends on its own within moments; what it has flushed counts.
  m_fileWriter.NotifyTerminate();
  if (!child.Wait(static_cast<int>(kWriterGraceMs))) {
    // Still running after the grace period: it is ended by force, and the second wait has no
    // limit, so the process is gone before its progress is read.
    child.Terminate(0);
    child.Wait(-1);
    GetFileLogger()->WriteLog(2, "CDownloadJob::StartSpoolScribe: TerminateProcess[%s][%s]", m_strDevIDNO.c_str(),
                              m_strDevFile.c_str());
  } else {
    int code = 0;
    // An exit code other than 0 is only logged; the recorded progress decides the outcome.
    if (child.GetExitCode(&code) && code != 0) {
      GetFileLogger()->WriteLog(2, "CDownloadJob::StartSpoolScribe: [%s][%s] exit-code=%d", m_strDevIDNO.c_str(),
                                m_strDevFile.c_str(), code);
    }
  }
  // Read again because the writer may have recorded more after the last pass of the loop.
  const int64_t value = FileListReadInt(m_strFileListPath, m_strKey, 0);
  const int taskId = m_pItem->GetQueueFileInfo()->TaskID;
  // Only an exact match counts as finished. At 900 of 1000 the attempt fails unless it was
  // cancelled, and the recorded 900 is where a later job can resume.
  if (value == length) {
    SetFinished();
    SetDownLength(length);
    GetFileLogger()->WriteLog(1, "CDownloadJob::StartSpoolScribe: SetFinished [%d] [%s] [%s] [%lld/%lld]", taskId,
                              m_strDevIDNO.c_str(), m_strDevFile.c_str(), static_cast<long long>(value),
                              static_cast<long long>(length));
  } else if (!IsCancel()) {
    SetDownFailed();
    CountFailedAttempt();
    GetFileLogger()->WriteLog(2, "CDownloadJob::StartSpoolScribe: SetDownFailed [%d] [%s] [%s] [%lld/%lld]", taskId,
                              m_strDevIDNO.c_str(), m_strDevFile.c_str(), static_cast<long long>(value),
                              static_cast<long long>(length));
  }
  // Pairs with AddWaitHandle above. A return added between the two would leave the handle
  // registered in the mailbox.
  m_fileWriter.RemoveWaitHandle(m_watchStop.GetWaitHandle());
}
