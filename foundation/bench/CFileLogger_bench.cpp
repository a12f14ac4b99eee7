// Cost of the program log: a call below the threshold (no formatting, no lock) and a written
// line with several threads.
#include <benchmark/benchmark.h>

#include <memory>

#include "foundation/CFileLogger.h"
#include "platform/win/tests/support/TestDir.h"

namespace {

// One log in a temp folder for every benchmark and thread.
struct BenchLog {
  TestDir dir;
  std::unique_ptr<CFileLogger> log;
  BenchLog() {
    dir.Write("LOG.INI", "[LOG]\r\nLEVEL=2\r\n");
    log = std::make_unique<CFileLogger>(dir.path(), "Bench", 0);
    log->SetConsoleEcho(false);
  }
};

CFileLogger& Logger() {
  static BenchLog bench;
  return *bench.log;
}

void BM_BelowLevel(benchmark::State& state) {
  CFileLogger& log = Logger();
  int i = 0;
  for (auto _ : state) log.WriteLog(1, "dropped line %d %s", ++i, "text");
}
BENCHMARK(BM_BelowLevel)->Threads(1)->Threads(8);

void BM_WrittenLine(benchmark::State& state) {
  CFileLogger& log = Logger();
  int i = 0;
  for (auto _ : state) log.WriteLog(2, "written line %d of thread %d with some text", ++i, state.thread_index());
}
BENCHMARK(BM_WrittenLine)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
