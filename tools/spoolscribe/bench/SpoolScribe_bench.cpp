// Throughput of one file download through the writer program: mailbox blocks of 2 MiB into
// the destination file through its 4 MiB buffer, progress recorded once a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "foundation/CMappingWriter.h"
#include "platform/muxcore/tests/support/ToolProcess.h"
#include "platform/muxcore/tests/support/ToolTestDir.h"

namespace {

constexpr uint32_t kBlock = 0x200000;

void BM_SpoolScribeDrain(benchmark::State& state) {
  const int64_t length = state.range(0) * 1024 * 1024;
  const std::string block(kBlock, 'd');
  ToolTestDir dir;
  int run = 0;
  for (auto _ : state) {
    const std::string key = "bench-" + std::to_string(getpid()) + "-" + std::to_string(run);
    const std::string output = dir / ("file" + std::to_string(run++) + ".264");
    CMappingWriter mailbox;
    if (!mailbox.Open(key.c_str(), kBlock, false)) {
      state.SkipWithError("mailbox");
      return;
    }
    ToolProcess process;
    process.Start(ToolProcess::BuiltProgram("tools/spoolscribe/SpoolScribe"),
                  {key, dir / "FileList.ini", output, std::to_string(length), "0"}, dir / "out.txt");
    for (int64_t sent = 0; sent < length; sent += kBlock) mailbox.Write(block.data(), kBlock, 5000);
    if (process.Wait(60000) != 0) state.SkipWithError("exit code");
    unlink(output.c_str());
  }
  state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_SpoolScribeDrain)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
