/*
 * Formats a log line into a fixed buffer, cut at 511 characters, and hands it to the user's
 * function or, with none set, writes level 2 and above to stderr.
 */
#include "platform/portgate/PortgateLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<PORTGATE_LOGFUNC> g_logFunc{nullptr};
}  // namespace

void PortgateSetLogFunc(PORTGATE_LOGFUNC func) { g_logFunc.store(func); }

void PortgateLog(int level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Loaded once, so the pointer tested is the pointer called.
  if (PORTGATE_LOGFUNC func = g_logFunc.load()) {
    func(level, text);
  } else if (level >= 2) {
    fprintf(stderr, "%s\n", text);
  }
}
