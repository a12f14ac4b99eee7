// The search summary of one task that the search side hands to the download manager, which
// decides from it (and from the files' states) whether the task succeeded.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

struct TaskFileState {
  uint8_t nState = 0;
  int32_t nNumber = 0;
};

struct TaskSearchState {
  uint8_t bAllSucceeded = 0;  // every search recorded for the task so far succeeded
  uint8_t bSearchFailed = 0;  // a search of the task failed MaxFailed times
  uint32_t nTotalRequests = 0;
  uint32_t nStartedRequests = 0;
  std::map<int32_t, std::map<uint32_t, uint32_t>> dayFailures;  // task ID -> day index -> count
  std::map<uint32_t, TaskFileState> fileKeys;  // xCrc32 of the file's QueueFileInfo
};

// Keyed by (task type code, task ID); the search side uses code 2.
using TaskSearchStateMap = std::map<std::pair<int32_t, int32_t>, TaskSearchState>;
