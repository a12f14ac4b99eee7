// Futex waits on words in memory that several processes map.
#pragma once

#include <atomic>
#include <cstdint>

// Sleeps while the word still holds expected, at most ms; returns early on a wake, a change
// or a signal, so callers test their condition again.
void SharedFutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint64_t ms);
// Wakes every process and thread sleeping on the word.
void SharedFutexWake(std::atomic<uint32_t>* word);
