// The converter program: follows a growing frame cache file and writes its frames into an
// MP4 container, recording in the progress file how far it has read.
#pragma once

#include <cstdint>
#include <string>

enum MuxSmithExit : int32_t {
  kMuxDone = 0,
  kMuxBadOption = -1,
  kMuxBadArgumentCount = -2,
  kMuxNoCacheFile = -3,
  kMuxNoConfigFile = -4,
  kMuxCacheOpenFailed = -5,
  kMuxOutputOpenFailed = -6,
};

constexpr uint32_t kMuxFrameBufferSize = 0x200000;
constexpr uint32_t kMuxIdleSleepMs = 100;

// "[ task ] program", cut to 259 characters.
std::wstring MakeConsoleTitle(int32_t taskId, const std::wstring& program);

// muxcore's notifications; user is the cache-file reader. Code 4 reads the file again from
// its first record.
void OnMuxcoreMessage(void* user, int code, int64_t value1, int64_t value2);

// [options] cache-file config-file output-file
int wmain(int argc, wchar_t* argv[]);
