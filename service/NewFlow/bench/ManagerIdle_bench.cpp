// The download manager's loop with 100 devices that have nothing to download: the CPU it
// takes (percent of one core) beside the same loop with no device at all.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "db/TestDatabase.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CWifiDownDevice.h"
#include "service/core/CDownSvrSettings.h"

namespace {

std::unique_ptr<testdb::TestDatabase> g_db;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_ManagerLoopCpu(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  CDownSvrSettings settings(std::string(NOLT_BINARY_DIR) + "/", 0);
  CFileSearchManager search;  // its thread does not run: the devices stay as made
  for (int i = 0; i < devices; ++i) {
    std::shared_ptr<CWifiDownDevice> device = search.GetOrCreateDevice(std::to_string(40000 + i));
    device->SetOnline(1);
    device->SetHasFileTask(1);
  }
  TW_HLOG log = TABLEWELL_OpenLogEx(g_db->pool(), 0, 1);
  double percent = 0;
  for (auto _ : state) {
    CDownloadManager manager(settings);
    manager.SetFileSearchManager(&search);
    manager.SetHasSetSvrWLanAddr();
    manager.SetDBLogHandle(log);
    manager.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the first cycles
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    manager.StopAndWait();
    percent = 100.0 * cpu / wall;
  }
  state.counters["cpu_percent_of_core"] = percent;
  TABLEWELL_CloseLog(log);
}
BENCHMARK(BM_ManagerLoopCpu)->Arg(100)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_db = std::make_unique<testdb::TestDatabase>(false);
  if (!g_db->ok()) {
    fprintf(stderr, "ManagerIdle_bench: no MariaDB server\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  g_db.reset();
  benchmark::Shutdown();
  return 0;
}
