// Extra objects a wait can include beside shared events.
#pragma once

#include <cstddef>

// A descriptor that polls readable while its object is signalled: the pidfd of a process
// (readable once it has ended) or the eventfd of a WinEvent (readable while set). The
// owner keeps and closes it.
typedef int WaitHandle;
constexpr WaitHandle kInvalidWaitHandle = -1;

// Index of the first handle that is signalled now, -1 when none is. A handle that is no
// descriptor any more counts as signalled, so that no wait outlives its object.
int FirstSignalledHandle(const WaitHandle* handles, size_t count);

// True when the handle is signalled now.
bool IsWaitHandleSignalled(WaitHandle handle);

// Waits up to ms (INFINITE for no limit) for one of the handles; WAIT_OBJECT_0 + index of
// the first signalled one, WAIT_TIMEOUT or WAIT_FAILED.
unsigned WaitForHandles(const WaitHandle* handles, size_t count, unsigned ms);

// A pidfd of the process, or kInvalidWaitHandle when there is no such process.
WaitHandle OpenProcessWaitHandle(int pid);
void CloseWaitHandle(WaitHandle handle);
