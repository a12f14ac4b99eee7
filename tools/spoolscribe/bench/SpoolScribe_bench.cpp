// Throughput of file downloads through the writer program: mailbox blocks of 2 MiB into the
// destination file through its 4 MiB buffer, progress recorded (and the file synced) about
// once a second; beside it dd writing the same bytes with one sync at the end
// (conv=fdatasync), on the same file system. One stream and 8 at once.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/CMappingWriter.h"
#include "platform/muxcore/tests/support/ToolProcess.h"
#include "platform/muxcore/tests/support/ToolTestDir.h"

namespace {

constexpr uint32_t kBlock = 0x200000;
constexpr int64_t kMiB = 1024 * 1024;

bool OneSpoolScribeDrain(const ToolTestDir& dir, const std::string& name, int64_t length) {
  // The process id keeps the mailbox names of two benchmark processes apart.
  const std::string key = "bench-" + std::to_string(getpid()) + "-" + name;
  const std::string output = dir / (name + ".264");
  const std::string block(kBlock, 'd');
  CMappingWriter mailbox;
  // The mailbox must exist before the program starts, because the program opens it by this key.
  if (!mailbox.Open(key.c_str(), kBlock, false)) return false;
  ToolProcess process;
  process.Start(ToolProcess::BuiltProgram("tools/spoolscribe/SpoolScribe"),
                {key, dir / ("FileList_" + name + ".ini"), output, std::to_string(length), "0"},
                dir / (name + ".txt"));
  // Only whole blocks are sent, so the length must be a multiple of 2 MiB: 256 MiB make 128
  // blocks. Any other length would send more than announced, and the program would not end with 0.
  for (int64_t sent = 0; sent < length; sent += kBlock) mailbox.Write(block.data(), kBlock, 5000);
  const bool done = process.Wait(120000) == 0;
  unlink(output.c_str());
  return done;
}

bool OneDd(const ToolTestDir& dir, const std::string& name, int64_t length) {
  const std::string output = dir / (name + ".dd");
  const std::string of = "of=" + output;
  const std::string count = "count=" + std::to_string(length / kBlock);
  // posix_spawnp wants pointers to non-const characters but does not change them. The strings must
  // live until the call returns.
  std::vector<char*> argv = {const_cast<char*>("dd"), const_cast<char*>("if=/dev/zero"), const_cast<char*>(of.c_str()),
                             const_cast<char*>("bs=2M"), const_cast<char*>(count.c_str()),
                             const_cast<char*>("conv=fdatasync"), const_cast<char*>("status=none"), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  unlink(output.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The measured function is a template argument, so both programs run under the same loop and
// threads.
template <bool (*One)(const ToolTestDir&, const std::string&, int64_t)>
void Streams(benchmark::State& state) {
  const int64_t length = state.range(0) * kMiB;
  const int streams = static_cast<int>(state.range(1));
  ToolTestDir dir;
  int run = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int s = 0; s < streams; ++s) {
      // The name is new in each round. A repeated one would find the progress of the earlier round
      // in its config file, and the program would resume behind data that has been deleted.
      const std::string name = "file" + std::to_string(run) + "_" + std::to_string(s);
      // The name is copied because it goes out of scope before the thread is done; the rest
      // outlives the joins below.
      threads.emplace_back([&, name] {
        if (!One(dir, name, length)) ++failed;
      });
    }
    for (auto& t : threads) t.join();
    ++run;
    if (failed) state.SkipWithError("a stream failed");
  }
  state.SetBytesProcessed(state.iterations() * length * streams);
}

void BM_SpoolScribeDrain(benchmark::State& state) { Streams<OneSpoolScribeDrain>(state); }
void BM_DdFdatasync(benchmark::State& state) { Streams<OneDd>(state); }
// One stream of 256 MiB, then 8 of 64 MiB. Real time is measured because the work happens in child
// processes, which the CPU time of this thread does not show.
BENCHMARK(BM_SpoolScribeDrain)->Args({256, 1})->Args({64, 8})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdFdatasync)->Args({256, 1})->Args({64, 8})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
