// The millisecond tick all periodic work measures with.
#pragma once

#include <cstdint>

// Milliseconds since the system started (CLOCK_MONOTONIC); never wraps.
int64_t xGetTickCount64();

// True when at least `period` ms have passed since `start`.
bool xIsTickElapsed(int64_t start, uint32_t period);
bool xIsTickElapsed(int64_t start, int64_t period);
