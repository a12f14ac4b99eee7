// The record download's hand-over: blocks pushed into the Redis frame queue and drained
// into a file, beside its peer, the same blocks written straight into a file. The program
// runs itself again from a folder with libkvlink.so beside it, against a redis-server of its
// own (scripts/redis-local.sh).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/xRedisClientPool.h"
#include "service/devicedownload/CRedisFrameQueue.h"

// Times the frame queue against plain fwrite in a program that plays two parts. Started normally,
// main fills a temporary folder, starts a Redis server there and runs its own copy with
// NOLT_FRAME_BENCH_DIR set. The copy finds that variable, connects g_pool with the port and
// password from redis.env and runs the benchmarks, which write under g_dir. The first process then
// stops the server and deletes the folder.
extern char** environ;

namespace {

xRedisClientPool* g_pool = nullptr;
std::string g_dir;

std::vector<char> Block(size_t size) {
  // The bytes follow from the index alone, so both benchmarks move the same data; byte 9 is 279
  // cut to 8 bits, which is 23.
  std::vector<char> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>(i * 31);
  return b;
}

void BM_FrameQueueToFile(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::vector<char> block = Block(size);
  std::vector<char> drain(CRedisFrameQueue::kBufferSize);
  CRedisFrameQueue queue(g_pool, "wifidown_bench:" + std::to_string(getpid()));
  queue.Init();
  FILE* file = fopen((g_dir + "queue.bin").c_str(), "wb");
  for (auto _ : state) {
    // Each iteration queues 16 blocks and then pops until the queue has no more, so 64 KiB blocks
    // make 1 MiB an iteration.
    for (int i = 0; i < 16; ++i)
      if (!queue.PushFrame({0, static_cast<uint32_t>(size), 0}, block.data())) state.SkipWithError("push");
    RedisFrameHead head;
    int length = 0;
    while (queue.PopFrameEx(&head, drain.data(), &length)) fwrite(drain.data(), 1, length, file);
    fflush(file);
  }
  fclose(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 * size);
}
// Wall-clock time, because the Redis process does part of the work and its share is missing from
// this process's CPU time.
BENCHMARK(BM_FrameQueueToFile)->Arg(16 * 1024)->Arg(64 * 1024)->UseRealTime();

// The peer: the same blocks written straight into a file.
void BM_PeerFwriteToFile(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::vector<char> block = Block(size);
  FILE* file = fopen((g_dir + "direct.bin").c_str(), "wb");
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) fwrite(block.data(), 1, size, file);
    fflush(file);
  }
  fclose(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16 * size);
}
BENCHMARK(BM_PeerFwriteToFile)->Arg(16 * 1024)->Arg(64 * 1024)->UseRealTime();

int Run(const std::string& program, std::vector<std::string> args, const char* envAdd = nullptr) {
  // argv and env only point into args, environ and add, which outlive the spawn, and both lists
  // must end in a null pointer. The result is the child's exit status, or -1 when it could not
  // start or a signal ended it.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::string add = envAdd ? envAdd : "";
  if (envAdd) env.push_back(add.data());
  env.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (const char* dir = getenv("NOLT_FRAME_BENCH_DIR")) {  // the copy
    g_dir = dir;
    int port = 0;
    std::string password, line;
    std::ifstream in(g_dir + "redis/redis.env");
    while (std::getline(in, line)) {
      // rfind with position 0 matches only at the start of the line; substr(5) then skips "port=".
      if (line.rfind("port=", 0) == 0) port = std::stoi(line.substr(5));
      if (line.rfind("password=", 0) == 0) password = line.substr(9);
    }
    xRedisClientPool pool;
    pool.StartEx("127.0.0.1", port, password, 2);
    if (!pool.IsStarted()) {
      fprintf(stderr, "no Redis connection\n");
      return 1;
    }
    g_pool = &pool;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pool = nullptr;
    return 0;
  }
  fs::create_directories(std::string(NOLT_BINARY_DIR) + "/tmp");
  std::string pattern = std::string(NOLT_BINARY_DIR) + "/tmp/framebenchXXXXXX";
  // mkdtemp writes the real name over the X's in pattern, so dir can only be built after it.
  if (!mkdtemp(pattern.data())) return 1;
  const std::string dir = pattern + "/";
  fs::copy_file("/proc/self/exe", dir + "bench");
  fs::copy_file(std::string(NOLT_BINARY_DIR) + "/platform/kvlink/libkvlink.so", dir + "libkvlink.so");
  const std::string script = std::string(NOLT_SOURCE_DIR) + "/scripts/redis-local.sh";
  int rc = Run("/bin/bash", {"bash", script, "start", dir + "redis"});
  if (rc == 0) {
    std::vector<std::string> args = {dir + "bench"};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    const std::string env = "NOLT_FRAME_BENCH_DIR=" + dir;
    rc = Run(dir + "bench", args, env.c_str());
    // Runs whatever the benchmarks returned, and its own result is dropped so that rc stays
    // theirs.
    Run("/bin/bash", {"bash", script, "stop", dir + "redis"});
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
