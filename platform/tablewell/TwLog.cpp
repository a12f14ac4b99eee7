/*
 * Formats each line into a fixed 2048-byte buffer, so longer text is cut, and hands it to the sink
 * held in one atomic pointer; without a sink only level 2 and above reaches stderr.
 */
#include "platform/tablewell/TwLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/tablewell/tablewell.h"

namespace {

std::atomic<TABLEWELL_LOGFUNC> g_logFunc{nullptr};

}  // namespace

void TABLEWELL_SetLogFunc(TABLEWELL_LOGFUNC func) { g_logFunc.store(func); }

namespace tablewell {

void Log(int level, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  TABLEWELL_LOGFUNC func = g_logFunc.load();
  if (func != nullptr) {
    func(level, text);
  } else if (level >= 2) {
    fprintf(stderr, "%s\n", text);
  }
}

}  // namespace tablewell
