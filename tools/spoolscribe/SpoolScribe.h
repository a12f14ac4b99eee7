// The writer program: drains the shared-memory mailbox of one file download into the
// destination file and records in the progress file how many bytes reached the disk.
#pragma once

#include <cstdint>

// Exit codes; the service logs them and judges the download by the progress value.
enum SpoolScribeExit : int32_t {
  kSpoolDone = 0,
  kSpoolBadArguments = -1,
  kSpoolBadPrepareFlag = -2,
  kSpoolNoProgressKey = -4,
  kSpoolOpenFailed = -5,  // also: more bytes than the file's length
  kSpoolPrepareFailed = -6,
  kSpoolFeedEnded = -7,
  kSpoolServiceEnded = -8,
  kSpoolWriteRefused = -9,
};

constexpr uint32_t kSpoolMailboxCapacity = 0x200000;
constexpr uint32_t kSpoolDefaultWaitMs = 120000;

// argv[1..5]: mapping-key config-file output-file file-length is-prepare-file-size;
// optional argv[6] the service's process id, argv[7] the longest wait for a block in ms.
int wmain(int argc, wchar_t* argv[]);
