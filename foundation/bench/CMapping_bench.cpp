// Mailbox throughput and hand-over latency between two processes, beside a plain memcpy.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/CMappingReader.h"
#include "foundation/CMappingWriter.h"

namespace {

constexpr uint32_t kMessage = 0x200000;              // 2 MiB, as the service writes
// 2^30 / 2^21 = 512 messages.
constexpr size_t kMessagesPerGiB = (1u << 30) / kMessage;

// The process id keeps concurrent runs apart. Keys must be built before fork, since the child
// would get a different id and never meet its parent.
std::string BenchKey(const char* what) {
  return std::string("bench-") + what + "-" + std::to_string(getpid());
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> data(n);
  // Takes bits 24 to 31 of the product, so the data is the same in each run: index 0 gives 0 and
  // index 1 gives 158.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  return data;
}

// Tries up to 500 times with 10 ms pauses, about 5 s in all, because the other process may not
// have created its mailbox yet.
bool OpenWhenThere(CMappingReader& reader, const std::string& key, uint32_t capacity) {
  for (int i = 0; i < 500; ++i) {
    if (reader.Open(key.c_str(), capacity, false)) return true;
    usleep(10000);
  }
  return false;
}

int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // Gives the exit code, or -1 when the child was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 1 GiB per iteration into the mailbox, drained by a second process.
void BM_MailboxOneGiB(benchmark::State& state) {
  const std::string key = BenchKey("gib");
  CMappingWriter writer;
  if (!writer.Open(key.c_str(), kMessage, false)) {
    state.SkipWithError("mailbox open failed");
    return;
  }
  // The mailbox is already open at this point, so the child can open its reader without retrying.
  pid_t child = fork();
  if (child == 0) {
    CMappingReader reader;
    if (!reader.Open(key.c_str(), kMessage, false)) _exit(1);
    std::vector<uint8_t> buffer(kMessage);
    uint32_t length;
    while (reader.Read(buffer.data(), kMessage, &length, 10000)) benchmark::DoNotOptimize(buffer.data());
    reader.Close();
    // _exit skips the exit handlers and stream buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(0);
  }
  std::vector<uint8_t> data = Pattern(kMessage);
  for (auto _ : state) {
    for (size_t i = 0; i < kMessagesPerGiB; ++i) {
      if (!writer.Write(data.data(), kMessage, 10000)) {
        state.SkipWithError("write failed");
        break;
      }
    }
  }
  // Waits until the reader took the last message: that one counts too.
  writer.Close();
  if (WaitChild(child) != 0) state.SkipWithError("reader failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessagesPerGiB * kMessage);
}
// Wall time is used because the child's share of the work does not show in this process's CPU
// time.
BENCHMARK(BM_MailboxOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 1 GiB in 2 MiB pieces through memcpy, the yardstick.
void BM_MemcpyOneGiB(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(kMessage), target(kMessage);
  for (auto _ : state) {
    for (size_t i = 0; i < kMessagesPerGiB; ++i) {
      memcpy(target.data(), data.data(), kMessage);
      // Makes the compiler assume that memory is read here, so it cannot drop repeated copies of
      // the same data.
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessagesPerGiB * kMessage);
}
BENCHMARK(BM_MemcpyOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Round trip of a small message through two mailboxes; one hand-over is half of it.
void BM_MailboxHandOver(benchmark::State& state) {
  const std::string there = BenchKey("ping"), back = BenchKey("pong");
  CMappingWriter writer;
  if (!writer.Open(there.c_str(), 4096, false)) {
    state.SkipWithError("mailbox open failed");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    CMappingReader reader;
    CMappingWriter echo;
    // The child creates the reply mailbox itself, which is why the parent has to poll for it after
    // the fork.
    if (!echo.Open(back.c_str(), 4096, false) || !reader.Open(there.c_str(), 4096, false)) _exit(1);
    char buffer[64];
    uint32_t length;
    while (reader.Read(buffer, sizeof buffer, &length, 10000)) {
      if (!echo.Write(buffer, length, 10000)) break;
    }
    reader.Close();
    echo.Close();
    _exit(0);
  }
  CMappingReader reply;
  if (!OpenWhenThere(reply, back, 4096)) {
    state.SkipWithError("echo mailbox missing");
    kill(child, SIGKILL);
    WaitChild(child);
    return;
  }
  char message[64] = "ping", buffer[64];
  uint32_t length;
  for (auto _ : state) {
    // The next message goes out only after the echo is back, so at most one is under way and the
    // time shows latency, not throughput.
    if (!writer.Write(message, sizeof message, 10000) || !reply.Read(buffer, sizeof buffer, &length, 10000)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  // The child leaves its loop only when a read or write returns false, so both ends are closed
  // before waiting for it.
  writer.Close();
  reply.Close();
  WaitChild(child);
  // Each round trip holds two hand-overs. The rate is inverted into seconds per hand-over: 1000
  // round trips in 0.01 s make 200,000 per second, shown as 5 microseconds.
  state.counters["hand_over"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MailboxHandOver)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
