#include "tools/muxsmith/MuxSmith.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "foundation/CFileLogger.h"
#include "foundation/CFrameCacheFile.h"
#include "foundation/xFileQuery.h"
#include "foundation/xTextConvert.h"
#include "foundation/TextTimeFuncs.h"
#include "platform/muxcore/muxcore.h"
#include "platform/win/WaitHandle.h"
#include "tools/common/CCfgMgr.h"
#include "tools/common/FileNameOfPath.h"
#include "tools/muxsmith/CMuxcoreOptions.h"
#include "tools/muxsmith/CRecFile.h"
#include "tools/muxsmith/LogPrint.h"

namespace {

constexpr size_t kTitleChars = 260;

void SetConsoleTitle(const std::wstring& title) {
  // A terminal shows the title; a hidden start has none.
  if (isatty(STDOUT_FILENO)) {
    std::printf("\033]0;%s\007", xWideToUtf8(title).c_str());
    std::fflush(stdout);
  }
}

// A relative path names a file of the working folder, as for any program; the foundation's
// file functions would take it under the program folder instead.
std::wstring FromWorkingFolder(const std::wstring& path) {
  if (path.empty() || path[0] == L'/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::wstring folder = xUtf8ToWide(cwd);
  free(cwd);
  if (folder.empty() || folder.back() != L'/') folder += L'/';
  return folder + path;
}

struct Conversion {
  CFrameCacheFileReader reader;
  CRecFile output;
  std::unique_ptr<uint8_t[]> frame;
  std::wstring ptsReadKey;
  std::wstring posReadKey;
  std::wstring ptsEndKey;
  uint64_t ptsRead = 0;
  uint64_t posRead = 0;
  WaitHandle service = kInvalidWaitHandle;
  bool reportedBadRecord = false;
};

bool ServiceEnded(const Conversion& run) {
  return run.service != kInvalidWaitHandle && IsWaitHandleSignalled(run.service);
}

// One record read and handed on; false when none was whole (an idle turn follows).
bool CopyRecord(Conversion& run, FrameReadResult* result) {
  FrameRecordHeader header{};
  {
    CacheLockHolder hold(run.reader.GetLock());
    if (!run.reader.IsOpen() ||
        !run.reader.ReadFrame(&header, run.frame.get(), kMuxFrameBufferSize, result)) {
      return false;
    }
  }
  run.output.WriteFrame(run.frame.get(), header.length, header.kind, header.timestamp);
  run.ptsRead = header.timestamp;
  {
    CacheLockHolder hold(run.reader.GetLock());
    uint64_t position = 0;
    if (run.reader.Tell(&position)) run.posRead = position;
  }
  LogPrint(0, L"WriteFrame: pts_r=%llu, pos_r=%llu\r\n", static_cast<unsigned long long>(run.ptsRead),
           static_cast<unsigned long long>(run.posRead));
  CCfgMgr* store = GetCfgMgr();
  store->SetValue(run.ptsReadKey, run.ptsRead);
  store->SetValue(run.posReadKey, run.posRead);
  return true;
}

// True when the header of a record whose payload is not yet whole waits behind the read
// position. A tail shorter than a header is no record yet.
bool RecordPending(Conversion& run) {
  CacheLockHolder hold(run.reader.GetLock());
  uint64_t position = 0;
  uint64_t size = 0;
  return run.reader.Tell(&position) && run.reader.GetSize(&size) &&
         size >= position + sizeof(FrameRecordHeader);
}

// Caught up with the file: writes the progress when due and tests the end mark. True when
// the conversion is complete.
bool IdleTurn(Conversion& run, FrameReadResult result) {
  CCfgMgr* store = GetCfgMgr();
  if (store->IsFlushDue()) {
    store->Flush();
    store->SetLastFlushTick(GetTickCount32());
  }
  if (result == FrameReadResult::kBadFormat) {
    // Such a record cannot come from the cache writer: the file is damaged here, and
    // nothing behind it can be trusted. What came before it stays converted.
    if (!run.reportedBadRecord) LogPrint(2, L"ReadFrame: damaged record at pos_r=%llu\r\n",
                                         static_cast<unsigned long long>(run.posRead));
    run.reportedBadRecord = true;
  } else if (RecordPending(run)) {
    // Every record already begun is converted before the end mark may end the run.
    return false;
  }
  uint64_t ptsEnd = 0;
  store->GetValue(run.ptsEndKey, &ptsEnd);
  LogPrint(0, L"ReadFrame failed: pts_r=%llu, pts_end=%llu\r\n", static_cast<unsigned long long>(run.ptsRead),
           static_cast<unsigned long long>(ptsEnd));
  if (ptsEnd != 0 && run.ptsRead != 0 && run.ptsRead >= ptsEnd) {
    LogPrint(2, L"eof\r\n");
    return true;
  }
  return false;
}

void Convert(Conversion& run) {
  while (!ServiceEnded(run)) {
    FrameReadResult result = FrameReadResult::kNotYet;
    if (CopyRecord(run, &result)) continue;
    if (IdleTurn(run, result)) return;
    usleep(kMuxIdleSleepMs * 1000);
  }
}

}  // namespace

std::wstring MakeConsoleTitle(int32_t taskId, const std::wstring& program) {
  wchar_t title[kTitleChars] = {};
  std::swprintf(title, kTitleChars, L"[ %d ] %ls", taskId, program.c_str());
  return std::wstring(title).substr(0, kTitleChars - 1);
}

void OnMuxcoreMessage(void* user, int code, int64_t /*value1*/, int64_t /*value2*/) {
  if (code != MUXCORE_MSG_REWIND || user == nullptr) return;
  auto* reader = static_cast<CFrameCacheFileReader*>(user);
  CacheLockHolder hold(reader->GetLock());
  reader->Seek(0, FILE_BEGIN);
}

int wmain(int argc, wchar_t* argv[]) {
  // The helpers write no log file; the foundation's file classes would log into one.
  ReleaseFileLogger();
  const int first = ParseOptionValue(argc, argv);
  if (first < 0) {
    PrintUsage();
    return kMuxBadOption;
  }
  if (argc != first + 3) {
    PrintUsage();
    return kMuxBadArgumentCount;
  }
  CMuxcoreOptions* options = GetMuxcoreOptions();
  int32_t taskId = -1;
  options->GetOption(L"--task-id", &taskId);
  int32_t logLevel = 2;
  options->GetOption(L"--log-level", &logLevel);
  SetLogPrintLevel(logLevel);
  const std::wstring cacheFile = FromWorkingFolder(argv[first]);
  const std::wstring configFile = FromWorkingFolder(argv[first + 1]);
  const std::wstring outputFile = FromWorkingFolder(argv[first + 2]);
  LogPrint(2, L"nTaskId=%d\r\n", taskId);
  LogPrint(2, L"logLevel=%d\r\n", logLevel);
  ConsoleWrite(L"cache-file=%ls\r\n", cacheFile.c_str());
  ConsoleWrite(L"config-file=%ls\r\n", configFile.c_str());
  ConsoleWrite(L"output-file=%ls\r\n", outputFile.c_str());
  if (taskId > 0) SetConsoleTitle(MakeConsoleTitle(taskId, argv[0]));

  if (!xFileExists(cacheFile)) {
    LogPrint(2, L"cache-file not exists\r\n");
    return kMuxNoCacheFile;
  }
  if (!xFileExists(configFile)) {
    LogPrint(2, L"config-file not exists\r\n");
    return kMuxNoConfigFile;
  }
  Conversion run;
  if (!run.reader.Open(cacheFile)) {
    LogPrint(2, L"open cache-file failed\r\n");
    return kMuxCacheOpenFailed;
  }
  if (!run.output.Open(xWideToUtf8(outputFile))) {
    LogPrint(2, L"open output-file failed\r\n");
    return kMuxOutputOpenFailed;
  }
  run.output.SetMsgNotify(&run.reader, OnMuxcoreMessage);

  const std::wstring base = FileNameOfPath(cacheFile);
  run.ptsReadKey = base + L"-pts-r";
  run.posReadKey = base + L"-pos-r";
  run.ptsEndKey = base + L"-pts-e";
  CCfgMgr* store = GetCfgMgr();
  store->SetFilePath(configFile);
  store->GetValue(run.ptsReadKey, &run.ptsRead);
  store->GetValue(run.posReadKey, &run.posRead);
  if (run.posRead != 0) run.reader.Seek(static_cast<int64_t>(run.posRead), FILE_BEGIN);

  run.frame.reset(new (std::nothrow) uint8_t[kMuxFrameBufferSize]);
  int32_t pid = 0;
  if (options->GetOption(L"--downsvr-pid", &pid) && pid > 0) run.service = OpenProcessWaitHandle(pid);

  if (run.frame) Convert(run);

  store->Flush();
  {
    CacheLockHolder hold(run.reader.GetLock());
    run.reader.Close();
  }
  run.output.Close();
  CloseWaitHandle(run.service);
  run.frame.reset();
  LogPrint(2, L"ok\r\n");
  return kMuxDone;
}
