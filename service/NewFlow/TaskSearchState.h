// The search summary of one task that the search side hands to the download manager, which
// adds the state of each of the task's files and decides the task's result from it.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

struct TaskFileState {
  uint8_t nState = 0;  // queue-item state of the file, 0 while it is new
  int32_t nFailCount = 0;
};

struct TaskSearchState {
  uint8_t bAllSucceeded = 0;
  uint8_t bSearchFailed = 0;  // a search failed MaxFailed times
  int32_t nTotal = 0;         // search requests the task needs
  int32_t nStarted = 0;       // search requests started so far
  // task id -> day index -> failure count (below MaxFailed)
  std::map<int32_t, std::map<int32_t, int32_t>> dayFailures;
  // file key (xCrc32 of the file's QueueFileInfo) -> its state
  std::map<uint32_t, TaskFileState> files;
};

// (task type code, task id): 2 platform task, 3 whole-file task.
typedef std::pair<int32_t, int32_t> TaskKey;
typedef std::map<TaskKey, TaskSearchState> TaskSearchStateMap;
