// The engine's hot paths that avoid allocation and file access: a pooled object taken and
// given back, a progress value cached between passes, and one writer pass of 100 values.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/xTextConvert.h"
#include "service/NewFlow/CFileListManager.h"
#include "foundation/CObjPool.h"

namespace fs = std::filesystem;

namespace {

struct Pooled {
  virtual ~Pooled() = default;
  char payload[256];
};

void BM_PoolGetPut(benchmark::State& state) {
  static CObjPool<Pooled> pool(10, 1024);
  for (auto _ : state) {
    Pooled* obj = pool.Get();
    benchmark::DoNotOptimize(obj);
    pool.Put(obj, kObjPoolTrimIntervalMs);
  }
}
BENCHMARK(BM_PoolGetPut)->Threads(1)->Threads(8);

std::wstring BenchFile() {
  static const fs::path dir = fs::temp_directory_path() / ("progress_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return xUtf8ToWide((dir / "FileList_1_20240105.ini").string());
}

// The partial job's two positions after every buffer flush: no file access.
void BM_CachedPositionWrite(benchmark::State& state) {
  const std::wstring file = BenchFile();
  int64_t pos = 0;
  for (auto _ : state) {
    FileListWriteInt(file, L"1.cache-pos-w", ++pos);
    FileListWriteInt(file, L"1.cache-pts-w", pos * 40);
  }
  CFileListManager::DeleteInstance();
}
BENCHMARK(BM_CachedPositionWrite);

void BM_WritePassOf100(benchmark::State& state) {
  const std::wstring file = BenchFile();
  CFileListManager* manager = CFileListManager::GetInstance();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) FileListWriteInt(file, L"k" + std::to_wstring(i), i);
    manager->WriteFileListItems(100, nullptr);
  }
  CFileListManager::DeleteInstance();
  fs::remove_all(fs::path(xWideToUtf8(file)).parent_path());
}
BENCHMARK(BM_WritePassOf100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
