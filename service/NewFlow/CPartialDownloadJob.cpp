/*
 * Plays a recording's time range into a cache file while a separate MuxSmith process converts that
 * cache. StartDownload sets up paths, resume positions, cache writer and playback; after that the
 * playback's callbacks feed the cache, and a watcher thread starts the converter, polls its
 * position and judges the result. The owner learns the outcome from the atomic flags and the
 * task's fields: once kEnded is set it has to call StopDownload, which closes what is open and,
 * after a success, deletes the cache. The paths must be set before a progress key is read, because
 * each key starts with the cache file's name.
 */
#include "service/NewFlow/CPartialDownloadJob.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "foundation/CFileLogger.h"
#include "foundation/xDateTime.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xFileLog.h"
#include "foundation/xFileQuery.h"
#include "foundation/xTextConvert.h"
#include "platform/pullkit/pullkit.h"
#include "platform/win/PrivateProfile.h"
#include "platform/win/WinProcess.h"
#include "service/NewFlow/CFileListManager.h"
#include "service/core/StorageLayout.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"

namespace {

// The converter's position is read once in 3000 ms, but the wait is cut into 30 slices of 100 ms,
// so that a stop or an ended job is noticed within about one slice.
constexpr uint32_t kConverterPollMs = 3000;
constexpr uint32_t kConverterSliceMs = 100;
constexpr uint32_t kWatcherStopMs = 5000;
// Data types that DoDataCB takes even when their timestamp lies at or before the resume point.
constexpr int kStreamHeader = 2;
constexpr int kFileHead = 1;

// Handlers that ClosePlayback installs with a null context, so that late events end here without
// looking up a job.
void NoMsg(int, int, void*) {}
void NoData(int, const char*, int, int, int64_t, void*) {}

}  // namespace

CPartialDownloadJob::~CPartialDownloadJob() {
  // A running job has a watcher thread and a playback that point back to it, so they are stopped
  // before the members go.
  StopDownload();
}

// Brings the job to its initial state, for the constructor and for each new run of a pooled job.
// m_strProgramDir is left alone, because the manager sets it just before StartDownload, which
// calls this.
void CPartialDownloadJob::Reset() {
  m_nFlags = 0;
  m_nDownLength = 0;
  memset(&m_task, 0, sizeof m_task);
  {
    CAutoLock hold(&m_speedLock);
    m_nSpeedBytes = 0;
    m_nSpeed = 0;
    m_tmSpeedStart = 0;
  }
  m_hPlay = 0;
  m_tmStopTick = 0;
  m_tmDataTick = 0;
  m_ptsBegin = 0;
  m_ptsEnd = 0;
  m_ptsLastFrame = 0;
  m_bFramesLost = false;
  m_ptsRead = 0;
  m_ptsWritten = 0;
  m_posWritten = 0;
  m_strFileList.clear();
  m_strCachePath.clear();
  m_strOutputPath.clear();
  // Cleared last: an earlier StopDownload left it true, and no watcher may start before the rest
  // of the state is fresh.
  CAutoLock hold(&m_watcherLock);
  m_bStopping = false;
}

bool CPartialDownloadJob::SecondsToPts(const RecFileInfo& rec, int64_t seconds, int currentYear,
                                       uint64_t* pts) {
  // A year of 0, or one that turns negative in the cast because its top bit is set, takes the
  // current year; 24 is passed on as it is.
  const int year = static_cast<int32_t>(rec.Year) <= 0 ? currentYear : static_cast<int32_t>(rec.Year);
  try {
    *pts = DownSvrUtils::DateSecondsToMicroseconds(year, static_cast<int32_t>(rec.Month),
                                                   static_cast<int32_t>(rec.Day), seconds);
    return true;
  } catch (const std::out_of_range&) {
    return false;  // a record whose date is none: its times cannot be formed
  }
}

bool CPartialDownloadJob::CurrentYearPts(int64_t seconds, uint64_t* pts) const {
  return SecondsToPts(m_task.recFile, seconds, xGetLocalTime().wYear, pts);
}

// Channels are printed counting from 1, and the date is that of the begin only, so an end past
// midnight shows just its time of day. Device D1, channel 0, seconds 36000 to 36090 of 5 March
// 2024 give D1-1-20240305-100000-100130.mp4.
std::wstring CPartialDownloadJob::MakeOutputFileName(const PartialTaskInfo& task) {
  uint64_t begin = 0, end = 0;
  if (!SecondsToPts(task.recFile, task.nRangeBegin, xGetLocalTime().wYear, &begin) ||
      !SecondsToPts(task.recFile, task.nRangeEnd, xGetLocalTime().wYear, &end)) {
    return std::wstring();
  }
  const time_t b = static_cast<time_t>(begin / 1000000), e = static_cast<time_t>(end / 1000000);
  tm tb{}, te{};
  if (!localtime_r(&b, &tb) || !localtime_r(&e, &te)) return std::wstring();
  const std::wstring idno = MakeSafeNameComponent(xUtf8ToWide(task.recFile.DevIDNO()));
  if (idno.empty()) return std::wstring();
  wchar_t name[320];
  swprintf(name, sizeof name / sizeof name[0], L"%ls-%d-%04d%02d%02d-%02d%02d%02d-%02d%02d%02d.mp4", idno.c_str(),
           static_cast<int>(task.recFile.Channel) + 1, tb.tm_year + 1900, tb.tm_mon + 1, tb.tm_mday, tb.tm_hour,
           tb.tm_min, tb.tm_sec, te.tm_hour, te.tm_min, te.tm_sec);
  return name;
}

// ChooseStorageDrive picks the drive with the help of the candidate function, which builds the
// full path for a given drive letter. The file name is the same on each drive and is formed once,
// before the search.
bool CPartialDownloadJob::GetOutputFilePath() {
  const std::wstring name = MakeOutputFileName(m_task);
  if (name.empty()) return false;
  const RecFileInfo& rec = m_task.recFile;
  const std::string idno = rec.DevIDNO();
  const std::string vehicle = m_task.VehiName();
  auto candidate = [&](char drive) {
    const std::wstring folder =
        BuildStorageFolder(drive, 2, rec.FullYear(), static_cast<int>(rec.Month), static_cast<int>(rec.Day), vehicle, idno);
    // An empty folder stays empty; with the name added it would pass for a relative path.
    return folder.empty() ? folder : folder + name;
  };
  char drive = 0;
  std::wstring path;
  if (!ChooseStorageDrive("CPartialDownloadJob::GetOutputFilePath", idno, rec.FilePath(), candidate, &drive, &path)) {
    xFileLog::GetInstance()->Print(L"CDownloadJob::AllocDownFilePath GetDisk Failed [%ls][%ls]",
                                   xUtf8ToWide(idno).c_str(), xUtf8ToWide(rec.FilePath()).c_str());
    return false;
  }
  GetFileLogger()->WriteLog(1, "wstrSavePath=%s", xWideToUtf8(path).c_str());
  // The cut keeps the trailing slash: "/d/x/a.mp4" creates "/d/x/". The member is set only once
  // the folder is there, so a failure leaves it empty.
  if (!xCreateDirTree(path.substr(0, path.rfind(L'/') + 1))) return false;
  m_strOutputPath = path;
  return true;
}

// For the cache "/d/a.mp4.cache" the suffix "-pts-w" gives "a.mp4.cache-pts-w", which keeps jobs
// sharing a progress file apart. A path without a slash is used whole, since npos + 1 is 0.
std::wstring CPartialDownloadJob::MakeFileListKey(const wchar_t* suffix) const {
  return m_strCachePath.substr(m_strCachePath.rfind(L'/') + 1) + suffix;
}

int64_t CPartialDownloadJob::ReadKey(const wchar_t* suffix) const {
  return FileListReadInt(m_strFileList, MakeFileListKey(suffix), 0);
}

bool CPartialDownloadJob::OutputExists() const { return xFileExists(m_strOutputPath); }

bool CPartialDownloadJob::StartDownload(const PartialTaskInfo& task) {
  CFileLogger* log = GetFileLogger();
  Reset();
  NewGeneration();
  m_task = task;
  // A task queued again still carries the path of its last run.
  memset(m_task.szLocalPath, 0, sizeof m_task.szLocalPath);
  const uint32_t id = m_task.nTaskID;
  uint64_t pts = 0;
  // Only the success of the conversions matters here, not the value. LoadResumeState and
  // OpenPlayback convert the same seconds later and rely on this check, as they ignore the result.
  if (!CurrentYearPts(m_task.nRangeBegin, &pts) || !CurrentYearPts(m_task.nRangeEnd, &pts) ||
      !CurrentYearPts(m_task.recFile.BeginSecond, &pts)) {
    // A record whose times cannot be formed never reaches the device.
    log->WriteLog(2, "CPartialDownloadJob::StartDownload(%d): bad date %u-%u-%u", id, m_task.recFile.Year,
                  m_task.recFile.Month, m_task.recFile.Day);
    return false;
  }
  if (!GetOutputFilePath()) {
    log->WriteLog(2, "CPartialDownloadJob::StartDownload(%d): GetOutputFilePath failed", id);
    return false;
  }
  const std::string local = xWideToUtf8(m_strOutputPath);
  if (!PartialTaskInfo::SetText(m_task.szLocalPath, sizeof m_task.szLocalPath, local)) {
    log->WriteLog(2, "CPartialDownloadJob::StartDownload(%d): output path too long(%s)", id, local.c_str());
    return false;
  }
  const RecFileInfo& rec = m_task.recFile;
  m_strFileList = MakeFileListPath(m_strOutputPath, rec.DevIDNO(), rec.Year, rec.Month, rec.Day);
  m_strCachePath = m_strOutputPath + L".cache";
  LoadResumeState();
  // The position alone is not enough, because the progress file can outlive an output that was
  // deleted.
  if (m_ptsRead != 0 && m_ptsRead >= m_ptsEnd && OutputExists()) {
    SetSuccess();
    log->WriteLog(2, "CPartialDownloadJob::StartDownload(%d): SetSuccess", id);
    return true;
  }
  // Has to come before the cache is opened: it asks whether the cache file exists, and opening it
  // for writing may create it.
  ResetStaleKeys();
  {
    CAutoLock hold(&m_cacheLock);
    if (!m_cacheWriter.Open(m_strCachePath)) {
      log->WriteLog(2, "CPartialDownloadJob::StartDownload(%d): Open cache file failed(%s)", id,
                    xWideToUtf8(m_strCachePath).c_str());
      return false;
    }
    SetupCacheWriter();
  }
  // With the whole range in the cache already, only the converter is needed and starts below.
  // Otherwise it waits for the stream header or for the end of the playback.
  const bool play = !HasFlag(kPlayComplete);
  if (play) {
    if (!OpenPlayback()) {
      CloseCacheWriter();
      log->WriteLog(2, "CPartialDownloadJob::StartDownload(%d): OpenPlayback failed", id);
      return false;
    }
    m_task.nErrorCode = kPartialErrPlaying;
  }
  // Starts the idle clock here, so that a device that sends nothing at all still runs into the
  // time-out.
  TouchDataTick();
  if (!play) StartConverterThread();
  log->WriteLog(1, "CPartialDownloadJob::StartDownload(%d): ok", id);
  return true;
}

// Works out which part is still to be played. The end recorded by a finished playback replaces the
// task's own end, and the last frame written replaces the begin. With 300 written and an end of
// 500, playback goes on from 300; with 500 written it is complete.
void CPartialDownloadJob::LoadResumeState() {
  uint64_t begin = 0, end = 0;
  CurrentYearPts(m_task.nRangeEnd, &end);
  CurrentYearPts(m_task.nRangeBegin, &begin);
  m_ptsWritten = static_cast<uint64_t>(ReadKey(L"-pts-w"));
  m_posWritten = ReadKey(L"-pos-w");
  m_ptsRead = static_cast<uint64_t>(ReadKey(L"-pts-r"));
  const uint64_t ptsEnd = static_cast<uint64_t>(ReadKey(L"-pts-e"));
  if (ptsEnd != 0) end = ptsEnd;
  if (m_ptsWritten != 0) {
    begin = m_ptsWritten;
    if (m_ptsWritten >= end) SetFlag(kPlayComplete);
  }
  m_ptsBegin = begin;
  m_ptsEnd = end;
  // Frames up to the last one written are in the cache already.
  m_ptsLastFrame = m_ptsWritten;
}

// A position means nothing without the file it points into: a missing output voids the converter's
// two keys, a missing cache all five.
void CPartialDownloadJob::ResetStaleKeys() {
  bool deleted = false;
  auto drop = [&](const wchar_t* suffix) {
    FileListDeleteKey(m_strFileList, MakeFileListKey(suffix));
    deleted = true;
  };
  if (!OutputExists()) {
    drop(L"-pts-r");
    drop(L"-pos-r");
  }
  if (!xFileExists(m_strCachePath)) {
    for (const wchar_t* suffix : {L"-pts-w", L"-pos-w", L"-pts-r", L"-pos-r", L"-pts-e"}) drop(suffix);
  }
  // The position fields were read from the keys just dropped, so they are read again.
  if (deleted) LoadResumeState();
}

void CPartialDownloadJob::SetupCacheWriter() {
  m_cacheWriter.SetProgressCallback(this, &CPartialDownloadJob::CacheFlushedCB);
  // What lies past the recorded position is not accounted for and plays again; without a
  // recorded position (a run ended before its first value was written) that is everything.
  if (!HasFlag(kPlayComplete)) {
    // With 4096 recorded, a cache of 5000 bytes loses its last 904, and the next frame is written
    // right behind the last one accounted for.
    m_cacheWriter.Seek(m_posWritten, FILE_BEGIN);
    m_cacheWriter.Truncate(static_cast<uint64_t>(m_posWritten));
  }
}

// Both callbacks are set before the playback starts, so that its first data and messages are not
// missed.
bool CPartialDownloadJob::OpenPlayback() {
  if (m_hPlay != 0) return true;
  int64_t handle = 0;
  PULLKIT_RPOpenRecPlay(&handle);
  if (handle == 0) return false;
  m_hPlay = handle;
  // The library gets this context instead of the job itself; the callbacks turn it back into a
  // job, or into null.
  m_playContext = DownloadJobContext::For(this);
  PULLKIT_RPSetPlayMsgCB(handle, &m_playContext, &CPartialDownloadJob::PlayMsgCB);
  PULLKIT_RPSetPlayDataCB(handle, &m_playContext, &CPartialDownloadJob::PlayDataCB);
  uint64_t fileBegin = 0;
  CurrentYearPts(m_task.recFile.BeginSecond, &fileBegin);
  uint64_t begin = m_ptsBegin;
  // Playback cannot start before the recording does. Moving the begin up also keeps the unsigned
  // subtraction below from wrapping around.
  if (begin < fileBegin) begin = fileBegin;
  m_ptsBegin = begin;
  // Both offsets are milliseconds from the recording's begin: for a file that starts at second
  // 36000, a range from 36060 to 36120 gives 60000 and 120000.
  const int64_t startMs = static_cast<int64_t>((begin - fileBegin) / 1000);
  const int64_t endMs = (static_cast<int64_t>(m_task.nRangeEnd) - m_task.recFile.BeginSecond) * 1000;
  PULLKIT_RPStartPlayEx(handle, &m_task.recFile, startMs, static_cast<uint32_t>(endMs < 0 ? 0 : endMs),
                        m_task.nPlayOption);
  return true;
}

// The exchange hands the handle to one caller only, so a second call finds 0 and closes nothing
// twice. The handlers are replaced before the stop, so that data arriving meanwhile no longer
// reaches the job.
void CPartialDownloadJob::ClosePlayback() {
  const int64_t handle = m_hPlay.exchange(0);
  if (handle == 0) return;
  PULLKIT_RPSetPlayMsgCB(handle, nullptr, &NoMsg);
  PULLKIT_RPSetPlayDataCB(handle, nullptr, &NoData);
  PULLKIT_RPStopPlay(handle);
  PULLKIT_RPClosePlay(handle);
}

// An event whose context no longer resolves to a job is dropped.
void CPartialDownloadJob::PlayMsgCB(int msg, int param, void* context) {
  auto* job = static_cast<CPartialDownloadJob*>(DownloadJobContext::Resolve(context));
  if (job != nullptr) job->DoMsgCB(msg, param);
}

void CPartialDownloadJob::PlayDataCB(int, const char* data, int length, int type, int64_t timestamp, void* context) {
  auto* job = static_cast<CPartialDownloadJob*>(DownloadJobContext::Resolve(context));
  if (job != nullptr) job->DoDataCB(type, data, length, timestamp);
}

void CPartialDownloadJob::CacheFlushedCB(void* context, uint64_t position, const FrameRecordHeader* last) {
  if (context != nullptr) static_cast<CPartialDownloadJob*>(context)->OnCacheFlushed(position, last);
}

uint32_t CPartialDownloadJob::WatcherThreadProc(void* context) {
  if (context != nullptr) static_cast<CPartialDownloadJob*>(context)->StartConverter();
  return 0;
}

// Each piece of data restarts the idle clock, even one that is then dropped as already cached,
// because it shows that the device is still sending.
void CPartialDownloadJob::DoDataCB(int type, const char* data, int length, int64_t timestamp) {
  if (!IsSafeMemory()) return;
  TouchDataTick();
  // From the stream header on the converter has something to read, so its watcher and the first
  // speed window start here. The header is then written to the cache as well.
  if (type == kStreamHeader) {
    StartConverterThread();
    CAutoLock hold(&m_speedLock);
    m_tmSpeedStart = xGetTickCount64();
  }
  // A negative length is refused before the cast to uint32_t below could make it huge.
  if (HasFlag(kEnded) || length < 0) return;
  const uint64_t pts = static_cast<uint64_t>(timestamp);
  // A resumed playback starts at the key frame before the last frame written: what the
  // cache holds already is not taken twice.
  if (type != kStreamHeader && type != kFileHead && m_ptsWritten != 0 && pts <= m_ptsWritten) return;
  // One refused frame leaves a gap, so the mark stays set for the rest of the run and keeps
  // DoMsgCB from taking the playback's finish for the end of the range.
  if (!m_cacheWriter.WriteFrame(data, static_cast<uint32_t>(length), static_cast<uint32_t>(type), pts)) {
    m_bFramesLost = true;
    return;
  }
  // Keeps the highest timestamp, not the latest, so that a piece with a lower one cannot pull back
  // the end that DoMsgCB records.
  if (pts > m_ptsLastFrame) m_ptsLastFrame = pts;
  AddSpeedBytes(static_cast<uint32_t>(length));
}

// A failure ends the run at once. A finish does not: the converter still has to reach the end,
// which CheckConverterResult judges after the converter is gone.
void CPartialDownloadJob::DoMsgCB(int msg, int param) {
  if (msg == PULLKIT_MSG_FINISHED) {
    if (m_bFramesLost) {
      // The cache closed under the playback (its converter ended): the range is not all in
      // it, and the end of what it holds must not pass for the range's end. The idle
      // time-out ends the run and the next one plays on from the cache's end.
      GetFileLogger()->WriteLog(2, "CPartialDownloadJob::DoMsgCB: finished with frames lost [TaskID=%d]", m_task.nTaskID);
      return;
    }
    // Starts out as the resume point, so a resumed playback without new frames still ends at the
    // last frame written and not at 0.
    const uint64_t last = m_ptsLastFrame;
    SetFlag(kPlayComplete);
    if (last == 0) {
      // Nothing of the range came: an end of 0 would pass any converter position.
      SetError(kPartialErrNoOutput);
      GetFileLogger()->WriteLog(2, "CPartialDownloadJob::DoMsgCB: GPS_CNT_MSG_FINISHED without frames [TaskID=%d]",
                                m_task.nTaskID);
      return;
    }
    // The end becomes the last frame's time: if the range runs to 500 and its last frame is at
    // 480, the converter is done at 480. The key below gives later runs the same end.
    m_ptsEnd = last;
    m_task.nErrorCode = param;
    FileListWriteInt(m_strFileList, MakeFileListKey(L"-pts-e"), static_cast<int64_t>(last));
    m_cacheWriter.SetFinished();
    // A resumed playback may bring no stream header: the converter starts now then.
    StartConverterThread();
    GetFileLogger()->WriteLog(2, "CPartialDownloadJob::DoMsgCB: GPS_CNT_MSG_FINISHED [TaskID=%d]", m_task.nTaskID);
  } else if (msg == PULLKIT_MSG_FAILED) {
    SetError(param);
  }
}

// Records where a later run can resume. The comparison is with the values at the start of the run,
// which do not move during it, so a flush that has not passed the resume point in both time and
// position is ignored.
void CPartialDownloadJob::OnCacheFlushed(uint64_t position, const FrameRecordHeader* last) {
  if (last == nullptr || last->timestamp <= m_ptsWritten || static_cast<int64_t>(position) <= m_posWritten) return;
  FileListWriteInt(m_strFileList, MakeFileListKey(L"-pos-w"), static_cast<int64_t>(position));
  FileListWriteInt(m_strFileList, MakeFileListKey(L"-pts-w"), static_cast<int64_t>(last->timestamp));
}

// A call more than 1000 ms after the window's start turns the sum into KB/s and opens a new
// window: 2048000 bytes in 2000 ms give 1000. The product needs 64 bits, since 5000000 bytes times
// 1000 already pass 32.
void CPartialDownloadJob::AddSpeedBytes(uint32_t n) {
  CAutoLock hold(&m_speedLock);
  const int64_t now = xGetTickCount64();
  const int64_t elapsed = now - m_tmSpeedStart;
  if (elapsed > 1000) {
    m_nSpeed = static_cast<uint32_t>(static_cast<uint64_t>(m_nSpeedBytes) * 1000 / 1024 / static_cast<uint64_t>(elapsed));
    m_nSpeedBytes = 0;
    m_tmSpeedStart = now;
  } else {
    m_nSpeedBytes += n;
  }
}

// The speed of the last closed window. Only incoming data closes one, so the value stays when the
// data stops.
uint32_t CPartialDownloadJob::GetSpeed() {
  CAutoLock hold(&m_speedLock);
  return m_nSpeed;
}

// Called for the stream header, for the playback's finish and for a run that needs no playback.
// The lock makes the check and the start one step, so that two callers cannot both start a
// watcher.
void CPartialDownloadJob::StartConverterThread() {
  CAutoLock hold(&m_watcherLock);
  if (m_bStopping || m_watcher.IsRunning()) return;
  m_watcher.StartThread(&CPartialDownloadJob::WatcherThreadProc, this);
}

std::string CPartialDownloadJob::ProgramDir() const {
  return m_strProgramDir.empty() ? std::string(GetAppDir()) : m_strProgramDir;
}

std::vector<std::string> CPartialDownloadJob::MakeConverterArgs() const {
  std::vector<std::string> args;
  const std::string logIni = ProgramDir() + "LOG.INI";
  // Without a LOG.INI the option is left out; a LOG.INI without a level gives 2.
  if (xFileExistsA(logIni)) {
    args.push_back("--log-level");
    args.push_back(std::to_string(static_cast<int>(GetPrivateProfileIntA("LOG", "LEVEL", 2, logIni.c_str()))));
  }
  args.insert(args.end(), {"--task-id", std::to_string(m_task.nTaskID), "--downsvr-pid",
                           std::to_string(static_cast<unsigned>(getpid())), xWideToUtf8(m_strCachePath),
                           xWideToUtf8(m_strFileList), xWideToUtf8(m_strOutputPath)});
  return args;
}

// Body of the watcher thread. It blocks for as long as the converter runs, so it must not be
// called from a playback callback or the manager's loop.
void CPartialDownloadJob::StartConverter() {
  CFileLogger* log = GetFileLogger();
  const std::string program = ProgramDir() + "MuxSmith";
  // The converter writes the output anew from the cache's first record: an output left by an
  // earlier run (one closed early) and that run's positions must not count meanwhile.
  if (OutputExists()) std::remove(xWideToUtf8(m_strOutputPath).c_str());
  FileListDeleteKey(m_strFileList, MakeFileListKey(L"-pts-r"));
  FileListDeleteKey(m_strFileList, MakeFileListKey(L"-pos-r"));
  // MuxSmith refuses a progress file that is not there; the job's own values may still be
  // waiting for the writer's next pass.
  if (!xFileExists(m_strFileList)) std::ofstream(xWideToUtf8(m_strFileList), std::ios::app);
  ProcessHandle process;
  // A converter that cannot be started is no converter: nothing would watch the range.
  if (!xFileExistsA(program) ||
      !StartProcess(program, MakeConverterArgs(), std::string(), DownSvrSettingsAccess::GetIsMuxcoreDebugEnable() == 0,
                    &process)) {
    log->WriteLog(2, "No MuxSmith.exe found");
    return;
  }
  uint64_t bestRead = 0;
  bool exited = false;
  while (!m_watcher.WaitForStop(0) && !HasFlag(kEnded)) {
    for (uint32_t waited = 0; waited < kConverterPollMs && !exited; waited += kConverterSliceMs) {
      // Leaves only the slices; the outer condition then sees the same stop and ends the watch.
      if (m_watcher.WaitForStop(0) || HasFlag(kEnded)) break;
      exited = process.Wait(kConverterSliceMs);
    }
    if (exited) break;
    const uint64_t read = static_cast<uint64_t>(ReadKey(L"-pts-r"));
    // Only a position beyond the best so far restarts the idle clock. Once the playback is over
    // this is what keeps a working converter from timing out, while one that hangs still does.
    if (read > bestRead) {
      bestRead = read;
      TouchDataTick();
    }
  }
  int code = 0;
  // The converter may have exited since the last slice, so it is asked once more, and only one
  // still running is terminated.
  if (!exited && !process.Wait(0)) {
    process.Terminate(0);
    process.Wait(-1);
    log->WriteLog(2, "CPartialDownloadJob::StartConverter: [%d] TerminateProcess", m_task.nTaskID);
  } else if (process.GetExitCode(&code) && code != 0) {
    log->WriteLog(2, "CPartialDownloadJob::StartConverter: [%d] exit-code=%d", m_task.nTaskID, code);
  }
  // From here the cache takes no more frames; a playback still running then loses some, which
  // DoDataCB notes.
  CloseCacheWriter();
  CheckConverterResult();
}

// The watcher and StopDownload both come here; the one that is later finds the writer closed and
// does nothing.
void CPartialDownloadJob::CloseCacheWriter() {
  CAutoLock hold(&m_cacheLock);
  if (m_cacheWriter.IsOpen()) m_cacheWriter.Close();
}

// Before the playback is complete the end is only the one asked for, so nothing is judged. A
// converter that stopped short of the end sets no outcome, and the job is left to its idle
// time-out.
void CPartialDownloadJob::CheckConverterResult() {
  if (!HasFlag(kPlayComplete)) return;
  const uint64_t read = static_cast<uint64_t>(ReadKey(L"-pts-r"));
  if (read != 0 && read >= m_ptsEnd) {
    // Only the renamed output counts: muxcore gives the final name to a complete file only.
    if (OutputExists()) {
      SetSuccess();
    } else {
      SetError(kPartialErrNoOutput);
    }
    return;
  }
  CAutoLock hold(&m_cacheLock);
  m_cacheWriter.Flush();
}

// kEnded is set last, so that a manager that sees it finds the code, the count and the tick
// already written. CanStartTask measures the pause before the next try from the tick.
void CPartialDownloadJob::SetError(int32_t code) {
  ++m_task.nErrorCount;
  m_task.nErrorCode = code;
  m_task.nErrorTick = static_cast<uint32_t>(xGetTickCount64());
  if (m_task.nErrorTick == 0) m_task.nErrorTick = 1;  // 0 means no error
  m_cacheWriter.SetFinished();
  SetFlag(kEnded);
}

// The outcome is kept twice: the flags describe this job, while the field in the task tells the
// manager whether the task is over.
void CPartialDownloadJob::SetSuccess() {
  m_task.bSucceeded = 1;
  SetFlag(kEnded | kSucceeded);
}

void CPartialDownloadJob::SetCancel() {
  m_task.bCancelled = 1;
  SetFlag(kEnded | kCancelled);
}

// Sets no outcome flag besides kEnded, so the manager may queue the task again, with its raised
// count.
void CPartialDownloadJob::SetIdleTimeout() {
  ++m_task.nTimeoutCount;
  SetFlag(kEnded);
  GetFileLogger()->WriteLog(2, "CPartialDownloadJob::SetIdleTimeout: TaskID=%d, nTimeoutCount=%d", m_task.nTaskID,
                            m_task.nTimeoutCount);
}

// A tick of 0 means that no run has begun. It is read once, so that both tests see the same value.
bool CPartialDownloadJob::IsIdleTimeout(uint32_t ms) const {
  const int64_t tick = m_tmDataTick;
  return tick != 0 && xGetTickCount64() - tick > static_cast<int64_t>(ms);
}

bool CPartialDownloadJob::IsStoppedLongerThan(uint32_t ms) const {
  return xGetTickCount64() - m_tmStopTick.load() > static_cast<int64_t>(ms);
}

// The value does not fall during a run: a lower estimate, or a position deleted when the converter
// starts, leaves the last one standing. A success reports the full size.
int32_t CPartialDownloadJob::GetDownLength() {
  if (HasFlag(kSucceeded)) {
    m_nDownLength = m_task.nPartialDownSize;
    return m_nDownLength;
  }
  const uint64_t read = static_cast<uint64_t>(ReadKey(L"-pts-r"));
  if (read == 0) return m_nDownLength;
  // A year of 0 is the year of the converter's position.
  const time_t at = static_cast<time_t>(read / 1000000);
  tm t{};
  localtime_r(&at, &t);
  uint64_t b = 0, c = 0;
  if (!SecondsToPts(m_task.recFile, m_task.nRangeBegin, t.tm_year + 1900, &b) ||
      !SecondsToPts(m_task.recFile, m_task.nRangeEnd, t.tm_year + 1900, &c)) {
    return m_nDownLength;
  }
  const int32_t estimate = EstimateBytes(read, b, c, m_task.nPartialDownSize);
  if (estimate > m_nDownLength) m_nDownLength = estimate;
  return m_nDownLength;
}

// A position of 125 between 100 and 200 with a size of 1000 gives 250. The strict bounds keep the
// divisor above 0 and the result below the size, so it fits 32 bits.
int32_t CPartialDownloadJob::EstimateBytes(uint64_t read, uint64_t begin, uint64_t end, int32_t size) {
  if (!(begin < read && read < end) || size <= 0) return 0;
  // 128 bits: microseconds of hours times a size of gigabytes pass 64 bits.
  const unsigned __int128 done = static_cast<unsigned __int128>(read - begin) * static_cast<uint32_t>(size) / (end - begin);
  return static_cast<int32_t>(done);
}

// The stop mark is set before the watcher is stopped, since a playback callback could otherwise
// start a new one right after. Each closing step first checks whether there is anything to close,
// so a second call does no harm.
bool CPartialDownloadJob::StopDownload() {
  if (m_task.nTaskID != 0) GetFileLogger()->WriteLog(1, "CPartialDownloadJob::StopDownload(%d)", m_task.nTaskID);
  {
    CAutoLock hold(&m_watcherLock);
    m_bStopping = true;
  }
  CloseCacheWriter();
  if (m_watcher.IsRunning()) m_watcher.StopThread(kWatcherStopMs);
  // After any other end the cache stays, so that a later run can resume from it. Its two positions
  // are deleted only when the file really was removed.
  if (HasFlag(kSucceeded) && !m_strCachePath.empty() && xFileExists(m_strCachePath)) {
    if (std::remove(xWideToUtf8(m_strCachePath).c_str()) == 0) {
      FileListDeleteKey(m_strFileList, MakeFileListKey(L"-pts-w"));
      FileListDeleteKey(m_strFileList, MakeFileListKey(L"-pos-w"));
    }
  }
  ClosePlayback();
  m_task.tmStop = xGetLocalTime();
  return true;
}
