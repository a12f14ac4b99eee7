/*
 * Hands atomic words to the Linux futex call, which matches sleepers by the shared memory behind
 * the word, so each process may map it at a different address.
 */
#include "platform/win/SharedFutex.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words must be plain words");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word layout");

namespace {
uint32_t* Word(std::atomic<uint32_t>* word) { return reinterpret_cast<uint32_t*>(word); }
}  // namespace

// Not FUTEX_PRIVATE_FLAG: the word lives in a shared mapping.
void SharedFutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint64_t ms) {
  // The timeout is relative: 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // The kernel compares the word with the expected value before sleeping, so a change made just
  // earlier is not missed.
  syscall(SYS_futex, Word(word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void SharedFutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, Word(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}
