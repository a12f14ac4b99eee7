#include "tools/spoolscribe/SpoolScribe.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/CFileLogger.h"
#include "foundation/CMappingReader.h"
#include "foundation/xTextConvert.h"
#include "platform/win/WaitHandle.h"
#include "tools/common/CCfgMgr.h"
#include "tools/common/FileNameOfPath.h"
#include "tools/spoolscribe/CSpoolFileWriter.h"
#include "tools/spoolscribe/IsNumberString.h"

namespace {

// Closes the service's process handle when the run ends.
class ServiceWatch {
 public:
  ~ServiceWatch() { CloseWaitHandle(m_handle); }
  void Open(int32_t pid) { m_handle = pid > 0 ? OpenProcessWaitHandle(pid) : kInvalidWaitHandle; }
  bool HasEnded() const { return m_handle != kInvalidWaitHandle && IsWaitHandleSignalled(m_handle); }

 private:
  WaitHandle m_handle = kInvalidWaitHandle;
};

struct Run {
  CSpoolFileWriter file;
  CMappingReader mailbox;
  std::unique_ptr<uint8_t[]> block;
  std::wstring key;
  int64_t fileLength = 0;
  int64_t accepted = 0;  // bytes handed to the file, buffered or not
};

// Records what is on disk. The file is flushed first when a progress burst is due, so that
// the progress file follows the download about once a second.
void RecordProgress(Run& run) {
  CCfgMgr* store = GetCfgMgr();
  if (store->IsFlushDue()) run.file.Flush();
  store->SetValue(run.key, run.file.GetWrittenBytes());
}

int32_t Drain(Run& run, DWORD waitMs, const ServiceWatch& service) {
  while (true) {
    uint32_t length = 0;
    if (!run.mailbox.Read(run.block.get(), kSpoolMailboxCapacity, &length, waitMs)) {
      return kSpoolFeedEnded;
    }
    if (service.HasEnded()) return kSpoolServiceEnded;
    if (!run.file.Write(run.block.get(), length, nullptr)) return kSpoolWriteRefused;
    run.accepted += length;
    RecordProgress(run);
    if (run.accepted >= run.fileLength) return kSpoolOpenFailed;
  }
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  // The helpers write no log file; the foundation's file classes would log into one.
  ReleaseFileLogger();
  if (argc < 6) {
    std::printf("usage: <mapping-key> <config-file> <output-file> <file-length> <is-prepare-file-size>\r\n");
    return kSpoolBadArguments;
  }
  ServiceWatch service;
  if (argc > 6 && IsNumberString(argv[6])) service.Open(NumberStringToInt(argv[6]));
  DWORD waitMs = kSpoolDefaultWaitMs;
  if (argc > 7 && IsNumberString(argv[7])) waitMs = static_cast<DWORD>(NumberStringToInt(argv[7]));

  if (!IsNumberString(argv[4])) return kSpoolBadArguments;
  if (!IsNumberString(argv[5])) return kSpoolBadPrepareFlag;
  Run run;
  // Lengths are 64-bit: a recording of 2 GiB and more keeps its length and offsets.
  run.fileLength = NumberStringToInt64(argv[4]);
  const bool prepare = NumberStringToInt(argv[5]) != 0;

  const std::wstring outputFile = argv[3];
  run.key = FileNameOfPath(outputFile);
  if (run.key.empty()) return kSpoolNoProgressKey;

  if (!run.file.Open(outputFile)) return kSpoolOpenFailed;
  if (prepare && !run.file.Truncate(static_cast<uint64_t>(run.fileLength))) {
    run.file.Close();
    return kSpoolPrepareFailed;
  }

  CCfgMgr* store = GetCfgMgr();
  store->SetFilePath(argv[2]);
  uint64_t recorded = 0;
  store->GetValue(run.key, &recorded);
  // A value that does not fit a file offset (text like "-5" reads as 2^64 - 5) is past any
  // length: the run ends with -5 as for a larger value.
  const int64_t resume = recorded > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(recorded);
  run.accepted = resume;
  run.file.Seek(resume, FILE_BEGIN);

  int32_t code = kSpoolOpenFailed;
  const bool fed = run.mailbox.Open(xWideToUtf8(argv[1]).c_str(), kSpoolMailboxCapacity, false);
  if (fed) {
    run.block.reset(new (std::nothrow) uint8_t[kSpoolMailboxCapacity]);
    if (run.accepted < run.fileLength) {
      code = run.block ? Drain(run, waitMs, service) : kSpoolFeedEnded;
    }
  }

  // The mailbox goes first, so that the service's writer stops waiting for space at once.
  if (run.mailbox.IsOpen()) {
    run.mailbox.NotifyTerminate();
    run.mailbox.Close();
  }
  run.block.reset();
  // The file reaches the disk before its progress is recorded.
  const bool flushed = run.file.Flush();
  run.file.Close();
  const int64_t written = static_cast<int64_t>(run.file.GetWrittenBytes());
  if (run.accepted != resume) store->SetValue(run.key, static_cast<uint64_t>(written));
  store->Flush();

  if (fed && run.accepted == run.fileLength) {
    if (written == run.fileLength) return kSpoolDone;
    if (!flushed) return kSpoolWriteRefused;
  }
  return code;
}
