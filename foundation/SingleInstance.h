// The single-instance test of a program: processes of the same executable and a named mutex.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win/SingleInstanceMutex.h"

// Processes whose executable file name equals ours (without case; this one counts); -1 when
// the process list cannot be read.
int32_t CountOwnExeProcesses();
// Count != 0; after -1 one more try 1000 ms later; false when both fail.
bool IsOwnExeRunning();
// The mutex when this call got it; null when another instance holds it.
std::unique_ptr<SingleInstanceMutex> OpenSingleInstanceMutex(const char* name);
