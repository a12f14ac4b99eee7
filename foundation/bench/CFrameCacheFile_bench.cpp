// Producer latency of the frame cache writer while its thread writes to disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/CFileLogger.h"
#include "foundation/CFrameCacheFile.h"
#include "foundation/xTextConvert.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
  return values[at];
}

// One WriteFrame per iteration; p50 and p99 of the call in microseconds. Range 0 is the
// frame size; range 1 paces the frames at that many MiB/s (0: as fast as they go, so the
// queue limit makes the producer write too).
void BM_FrameWriterProducer(benchmark::State& state) {
  GetFileLogger()->SetConsoleEcho(false);
  const uint32_t frame = static_cast<uint32_t>(state.range(0));
  const int64_t mibPerSecond = state.range(1);
  const auto gap = mibPerSecond > 0 ? std::chrono::nanoseconds(int64_t{frame} * 1000000000 / (mibPerSecond << 20))
                                    : std::chrono::nanoseconds(0);
  auto next = Clock::now();
  const std::string path = "/tmp/nolt_bench_frames_" + std::to_string(getpid()) + ".cache";
  std::remove(path.c_str());
  CFrameCacheFileWriter writer;
  if (!writer.Open(xUtf8ToWide(path))) {
    state.SkipWithError("cache file open failed");
    return;
  }
  std::vector<uint8_t> payload(frame, 0x5A);
  std::vector<double> micros;
  micros.reserve(1 << 16);
  uint64_t ts = 0;
  for (auto _ : state) {
    if (gap.count() > 0) {
      next += gap;
      std::this_thread::sleep_until(next);
    }
    auto start = Clock::now();
    bool ok = writer.WriteFrame(payload.data(), frame, 0x63643100, ++ts);
    auto took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    if (!ok) {
      state.SkipWithError("frame refused");
      break;
    }
  }
  writer.Close();
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame);
  state.counters["p50_us"] = Percentile(micros, 0.50);
  state.counters["p99_us"] = Percentile(micros, 0.99);
}
BENCHMARK(BM_FrameWriterProducer)
    ->ArgsProduct({{4 << 10, 16 << 10, 64 << 10, 256 << 10}, {0, 64}})
    ->ArgNames({"frame", "mib_s"})
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
