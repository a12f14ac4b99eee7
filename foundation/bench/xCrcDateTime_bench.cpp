// xCrc32 over 340-byte file records, and xDateTime text forms per call.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/xCrc.h"
#include "foundation/xDateTime.h"

static void BM_xCrc32Record(benchmark::State& state) {
  std::vector<unsigned char> record(340);
  // A fixed fill keeps runs comparable; values wrap at 256, so index 8 gives 255 and index 9 gives
  // 30.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 31 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(xCrc32(record.data(), static_cast<uint32_t>(record.size())));
    // Changes the input for the next pass, so the compiler cannot reuse one checksum; the byte
    // wraps from 255 to 0.
    record[0]++;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 340);
}
BENCHMARK(BM_xCrc32Record);

static void BM_xDateTimeToString(benchmark::State& state) {
  xDateTime v(2024, 3, 5, 7, 8, 9, 4);
  for (auto _ : state) benchmark::DoNotOptimize(v.ToStringA());
}
BENCHMARK(BM_xDateTimeToString);

static void BM_xDateTimeFormatMs(benchmark::State& state) {
  // The same moment as in the benchmark above, so the two text forms can be compared.
  xDateTime v(2024, 3, 5, 7, 8, 9, 4);
  for (auto _ : state) benchmark::DoNotOptimize(xDateTime::Format(L"yyyy-mm-dd hh:mi:ss.ms", v));
}
BENCHMARK(BM_xDateTimeFormatMs);

static void BM_xDateTimeParse(benchmark::State& state) {
  // Built outside the loop, so only the parsing is timed.
  const std::wstring text = L"2024-03-05 07:08:09";
  xDateTime v;
  for (auto _ : state) benchmark::DoNotOptimize(v.Parse(text));
}
BENCHMARK(BM_xDateTimeParse);

BENCHMARK_MAIN();
