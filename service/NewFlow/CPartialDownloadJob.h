// One run of a time-range task: the range is played back from the device into a frame cache
// file beside the output, and MuxSmith turns the growing cache into the MP4 file. Job and
// converter meet in the progress file, where both keep how far they got, so that a later run
// resumes instead of starting over.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CFrameCacheFile.h"
#include "foundation/CMutexLock.h"
#include "foundation/CThreadBase.h"
#include "foundation/xTick.h"
#include "service/NewFlow/CBaseDownloadJob.h"
#include "service/NewFlow/PartialTaskInfo.h"

class CPartialDownloadJob : public CBaseDownloadJob {
 public:
  enum Flags : uint32_t { kEnded = 1, kPlayComplete = 2, kCancelled = 4, kSucceeded = 8 };

  CPartialDownloadJob() { Reset(); }
  ~CPartialDownloadJob() override;
  CPartialDownloadJob(const CPartialDownloadJob&) = delete;
  CPartialDownloadJob& operator=(const CPartialDownloadJob&) = delete;

  // Folder of MuxSmith and of the LOG.INI whose level it gets, ending in "/"; by default the
  // program folder.
  void SetProgramDir(const std::string& dir) { m_strProgramDir = dir; }

  // True when the job runs, or found the range already converted.
  bool StartDownload(const PartialTaskInfo& task);
  // Stops playback, cache writer and converter; always true.
  bool StopDownload();
  void SetCancel();
  void SetIdleTimeout();
  bool IsIdleTimeout(uint32_t ms) const;
  bool IsStoppedLongerThan(uint32_t ms) const;
  void MarkStopped() { m_tmStopTick = xGetTickCount64(); }
  // Bytes of the range converted so far, estimated from the converter's position.
  int32_t GetDownLength();
  uint32_t GetSpeed();

  uint32_t GetFlags() const { return m_nFlags.load(); }
  bool HasFlag(uint32_t flag) const { return (m_nFlags.load() & flag) != 0; }
  const PartialTaskInfo& GetTask() const { return m_task; }
  uint32_t GetTaskID() const { return m_task.nTaskID; }
  const std::wstring& GetOutputPath() const { return m_strOutputPath; }
  const std::wstring& GetCachePath() const { return m_strCachePath; }
  const std::wstring& GetFileListPath() const { return m_strFileList; }

  // Local midnight of the recording's date plus the seconds, in microseconds since 1970.
  // A year below 1000 counts from 2000; one of 0 or less is `currentYear`. False for a date
  // that is not one (year below 1900, month outside 1-12, day outside 1-31).
  static bool SecondsToPts(const RecFileInfo& rec, int64_t seconds, int currentYear, uint64_t* pts);
  // "<IDNO>-<channel+1>-<yyyymmdd>-<hhmmss>-<hhmmss>.mp4" of the range; empty when the
  // recording's date is not one.
  static std::wstring MakeOutputFileName(const PartialTaskInfo& task);
  // The share of `size` that a converter position `read` between the range's `begin` and
  // `end` stands for; 0 outside them.
  static int32_t EstimateBytes(uint64_t read, uint64_t begin, uint64_t end, int32_t size);
  // The MuxSmith arguments after the program: options, then cache, progress file, output.
  std::vector<std::string> MakeConverterArgs() const;

 private:
  void Reset();
  bool GetOutputFilePath();
  std::wstring MakeFileListKey(const wchar_t* suffix) const;
  int64_t ReadKey(const wchar_t* suffix) const;
  void LoadResumeState();
  void ResetStaleKeys();
  void SetupCacheWriter();
  bool OpenPlayback();
  void ClosePlayback();
  void DoDataCB(int type, const char* data, int length, int64_t timestamp);
  void DoMsgCB(int msg, int param);
  void OnCacheFlushed(uint64_t position, const FrameRecordHeader* last);
  void StartConverterThread();
  void StartConverter();
  void CheckConverterResult();
  void CloseCacheWriter();
  void SetError(int32_t code);
  void SetSuccess();
  void AddSpeedBytes(uint32_t n);
  void TouchDataTick() { m_tmDataTick = xGetTickCount64(); }
  void SetFlag(uint32_t flag) { m_nFlags.fetch_or(flag); }
  bool OutputExists() const;
  std::string ProgramDir() const;
  bool CurrentYearPts(int64_t seconds, uint64_t* pts) const;

  static void PlayMsgCB(int msg, int param, void* context);
  static void PlayDataCB(int reserved, const char* data, int length, int type, int64_t timestamp, void* context);
  static void CacheFlushedCB(void* context, uint64_t position, const FrameRecordHeader* last);
  static uint32_t WatcherThreadProc(void* context);

  PartialTaskInfo m_task;
  std::atomic<uint32_t> m_nFlags{0};
  std::atomic<int32_t> m_nDownLength{0};
  CFrameCacheFileWriter m_cacheWriter;
  CMutexLock m_cacheLock;  // around opening and closing the cache writer (manager and watcher)

  CMutexLock m_speedLock;
  uint32_t m_nSpeedBytes = 0;   // under m_speedLock
  uint32_t m_nSpeed = 0;        // KB/s, under m_speedLock
  int64_t m_tmSpeedStart = 0;   // under m_speedLock

  std::atomic<int64_t> m_hPlay{0};
  DownloadJobContext m_playContext;  // what the playback's callbacks get, until it is closed
  std::atomic<int64_t> m_tmStopTick{0};
  std::atomic<int64_t> m_tmDataTick{0};
  std::atomic<uint64_t> m_ptsBegin{0};
  std::atomic<uint64_t> m_ptsEnd{0};
  std::atomic<uint64_t> m_ptsLastFrame{0};
  std::atomic<bool> m_bFramesLost{false};  // a frame of the range was not taken into the cache
  uint64_t m_ptsRead = 0;      // "-pts-r" at start
  uint64_t m_ptsWritten = 0;   // "-pts-w" at start
  int64_t m_posWritten = 0;    // "-pos-w" at start

  std::wstring m_strFileList;
  std::wstring m_strCachePath;
  std::wstring m_strOutputPath;
  std::string m_strProgramDir;

  CMutexLock m_watcherLock;
  bool m_bStopping = false;  // under m_watcherLock: no converter starts once the stop began
  CThreadBase m_watcher;
};
