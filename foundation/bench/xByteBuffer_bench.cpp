// The paged byte buffer as the frame ring buffer uses it: 32 KiB frames in, the same out
// with the release flag, 1 GiB per iteration, over the system's 4,613,734-byte blocks.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/xByteBuffer.h"

namespace {

constexpr int kFrame = 32 * 1024;
constexpr int64_t kTotal = int64_t{1} << 30;

void BM_PagedFrames(benchmark::State& state) {
  xByteBuffer buf(4613734, true);
  std::vector<unsigned char> in(kFrame, 0x5A), out(kFrame);
  for (int i = 0; i < 256; ++i) buf.Write(in.data(), kFrame);  // 8 MiB standing backlog
  for (auto _ : state) {
    for (int64_t moved = 0; moved < kTotal; moved += kFrame) {
      buf.Write(in.data(), kFrame);
      benchmark::DoNotOptimize(buf.Read(out.data(), kFrame, true));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_PagedFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
