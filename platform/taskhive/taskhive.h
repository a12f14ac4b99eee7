// taskhive: thread pools that run posted tasks. Every status result is 0 for success.
#pragma once

#include <cstdint>

// What a pool runs. Once DoTask starts, the task owns its own lifetime: the pool never
// touches it again.
class ITaskHiveTask {
 public:
  virtual ~ITaskHiveTask() = default;
  virtual int DoTask() = 0;
};

typedef void* TASKHIVE_HANDLE;

// Counted: the library is ready from the first Initialize until the matching last UnInitialize.
int TASKHIVE_Initialize();
int TASKHIVE_UnInitialize();

// A pool of min..max threads: min start at once, more are added while tasks wait and no
// thread is idle, and threads above min end after idleMs without work. Null on bad bounds.
TASKHIVE_HANDLE TASKHIVE_StartTaskPool(int minThreads, int maxThreads,
                                       uint32_t idleMs = 30000);
// Refuses new tasks, runs the tasks already queued, joins every thread. The handle is dead
// afterwards; a dead or unknown handle gives a nonzero result, never a crash.
int TASKHIVE_StopTaskPool(TASKHIVE_HANDLE pool);
// 0 when the task is queued; nonzero (nothing queued) for a null task or an unknown or
// stopping pool.
int TASKHIVE_AddTPTask(TASKHIVE_HANDLE pool, ITaskHiveTask* task);

// The default pool: a fixed pool of threads (0 = one per processor).
TASKHIVE_HANDLE TASKHIVE_StartThrdPool(int threads);
int TASKHIVE_StopThrdPool(TASKHIVE_HANDLE pool);
int TASKHIVE_SetDefaultThrdPool(TASKHIVE_HANDLE pool);
TASKHIVE_HANDLE TASKHIVE_GetDefaultThrdPool();

// Threads the pool has now (for watching growth and shrinking); -1 for an unknown pool.
int TASKHIVE_GetThreadCount(TASKHIVE_HANDLE pool);
