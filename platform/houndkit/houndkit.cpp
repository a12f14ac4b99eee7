/*
 * Keeps a set of per-thread dogs and one monitor thread that compares each dog's last feeding time
 * with a limit. Feeding and step marks only store atomics in the dog, so a working thread never
 * waits for the library lock. That lock guards the set, the stalled marks, the reference count and
 * the process dog flag. The monitor holds it for a whole pass, which keeps a dog from being
 * deleted while it is looked at.
 */
#include "platform/houndkit/houndkit.h"

#include <systemd/sd-daemon.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct HOUNDKIT_DOG_TAG {
  std::string source;
  int line = 0;
  std::atomic<int> step{0};
  std::atomic<int64_t> fedMs{0};
  bool stalled = false;  // under the library lock
};

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock, so setting the system time neither stalls a dog nor hides a stall.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

void StderrLog(int, const char* text) { fprintf(stderr, "%s\n", text); }

struct Library {
  std::mutex lock;
  std::condition_variable wake;
  int refs = 0;
  bool stopping = false;
  std::thread monitor;
  std::set<HOUNDKIT_DOG_TAG*> dogs;
  bool processDog = false;
  std::atomic<int> runInfo{0};
  std::atomic<int> stallSeconds{300};
  std::atomic<HOUNDKIT_LOGFUNC> log{StderrLog};
};

// Built on first use, so calls from other static initialisers find it ready.
Library& Lib() {
  static Library lib;
  return lib;
}

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text beyond 511 characters is cut. The monitor calls this with the library lock held, so a log
// function must not call back into anything that takes that lock, such as AddThrdDogEx or
// GetStalledCount; it would deadlock.
void Log(int level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Lib().log.load()(level, text);
}

// Once a second: log newly stalled dogs; feed systemd while nothing is stalled.
void Monitor() {
  Library& lib = Lib();
  std::unique_lock<std::mutex> hold(lib.lock);
  while (!lib.stopping) {
    // The wait gives up the lock, which is when dogs can be added and removed. An early wake-up
    // only causes an extra pass.
    lib.wake.wait_for(hold, std::chrono::seconds(1));
    if (lib.stopping) break;
    const int64_t limit = static_cast<int64_t>(lib.stallSeconds.load()) * 1000;
    const int64_t now = NowMs();
    bool anyStalled = false;
    for (HOUNDKIT_DOG_TAG* dog : lib.dogs) {
      // Strictly more than the limit: with 300 seconds, a dog fed 300000 ms ago is still fine and
      // one at 300001 ms is stalled.
      const bool stalled = now - dog->fedMs.load() > limit;
      if (stalled && !dog->stalled)
        Log(2, "houndkit: thread %s:%d not fed for %lld s, at step %d", dog->source.c_str(),
            dog->line, static_cast<long long>((now - dog->fedMs.load()) / 1000),
            dog->step.load());
      // Remembering the state gives one line per stall; a dog that is fed again is cleared here
      // and can be logged anew.
      dog->stalled = stalled;
      anyStalled = anyStalled || stalled;
    }
    // One stalled thread is enough to withhold the keep-alive, so systemd can act on the service
    // if its watchdog is set up.
    if (lib.processDog && !anyStalled) sd_notify(0, "WATCHDOG=1");
  }
}

}  // namespace

void HOUNDKIT_SetLogFunc(HOUNDKIT_LOGFUNC func) { Lib().log = func ? func : StderrLog; }

int HOUNDKIT_Initialize() {
  Library& lib = Lib();
  std::lock_guard<std::mutex> hold(lib.lock);
  if (lib.refs++ == 0) {
    // Cleared for a restart after an earlier shutdown, or the new monitor would end at once.
    lib.stopping = false;
    lib.monitor = std::thread(Monitor);
  }
  return 0;
}

int HOUNDKIT_UnInitialize() {
  Library& lib = Lib();
  std::thread monitor;
  {
    std::lock_guard<std::mutex> hold(lib.lock);
    if (lib.refs == 0) return 1;
    if (--lib.refs > 0) return 0;
    lib.stopping = true;
    lib.processDog = false;
    // The thread is moved out so it can be joined after the lock is released; the monitor needs
    // the lock to see the stop flag, and joining under it would hang.
    monitor = std::move(lib.monitor);
  }
  lib.wake.notify_all();
  if (monitor.joinable()) monitor.join();
  return 0;
}

int HOUNDKIT_OpenFeedDog(const char* key, const void* record) {
  // The key and record are only checked for null here; their content is not read.
  if (!key || !record) return 1;
  Library& lib = Lib();
  std::lock_guard<std::mutex> hold(lib.lock);
  lib.processDog = true;
  return 0;
}

int HOUNDKIT_CloseFeedDog() {
  Library& lib = Lib();
  std::lock_guard<std::mutex> hold(lib.lock);
  lib.processDog = false;
  return 0;
}

int HOUNDKIT_SetRunInfo(int code) {
  Lib().runInfo = code;
  return 0;
}

int HOUNDKIT_GetRunInfo() { return Lib().runInfo; }

int HOUNDKIT_AddThrdDogEx(HOUNDKIT_HANDLE* out, const char* source, int line) {
  if (!out) return 1;
  auto* dog = new HOUNDKIT_DOG_TAG;
  dog->source = source ? source : "";
  dog->line = line;
  // Set before the dog joins the set; with the initial 0 the monitor could take it for stalled at
  // once.
  dog->fedMs = NowMs();
  Library& lib = Lib();
  std::lock_guard<std::mutex> hold(lib.lock);
  lib.dogs.insert(dog);
  *out = dog;
  return 0;
}

// The handle is not looked up in the set, so a thread must stop feeding before its dog is deleted.
int HOUNDKIT_FeedThrdDog(HOUNDKIT_HANDLE dog) {
  if (!dog) return 1;
  dog->fedMs = NowMs();
  return 0;
}

int HOUNDKIT_SetThrdDogStep(HOUNDKIT_HANDLE dog, int step) {
  if (!dog) return 1;
  dog->step = step;
  return 0;
}

int HOUNDKIT_DelThrdDog(HOUNDKIT_HANDLE dog) {
  if (!dog) return 1;
  Library& lib = Lib();
  {
    std::lock_guard<std::mutex> hold(lib.lock);
    // Only the call that takes the dog out of the set goes on to delete it.
    if (lib.dogs.erase(dog) == 0) return 1;
  }
  delete dog;
  return 0;
}

void HOUNDKIT_SetStallSeconds(int seconds) { Lib().stallSeconds = seconds > 0 ? seconds : 1; }

// Counts marks from the monitor's last pass, so the answer can lag the feeding times by about a
// second.
int HOUNDKIT_GetStalledCount() {
  Library& lib = Lib();
  std::lock_guard<std::mutex> hold(lib.lock);
  int n = 0;
  for (HOUNDKIT_DOG_TAG* dog : lib.dogs) n += dog->stalled ? 1 : 0;
  return n;
}
