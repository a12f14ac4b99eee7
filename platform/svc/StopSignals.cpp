/*
 * A watcher thread polls for blocked stop signals and runs the callback itself, outside
 * signal-handler context, until the quit flag is set.
 */
#include "platform/svc/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void StopSignals::Block() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::Start(std::function<void(int)> onSignal) {
  // Ends an earlier watcher first: assigning to a joinable std::thread would terminate the
  // process.
  Stop();
  m_onSignal = std::move(onSignal);
  m_quit = false;
  m_thread = std::thread([this] {
    const sigset_t set = StopSet();
    const timespec step{0, 100 * 1000 * 1000};  // lets Stop end the watcher within 100 ms
    while (!m_quit) {
      const int sig = sigtimedwait(&set, nullptr, &step);
      if (sig > 0) m_onSignal(sig);
    }
  });
}

void StopSignals::Stop() {
  m_quit = true;
  // Must not run inside onSignal, where the watcher would join itself.
  if (m_thread.joinable()) m_thread.join();
}
