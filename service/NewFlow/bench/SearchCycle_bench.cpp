// One search-scheduler cycle at 1,000 followed devices with 1,000 queued files each, and the
// lock hold of the two calls other threads make into it meanwhile: the download manager's
// pick (GetNextQueuedFile) and the status snapshot (GetDownloadStatus), with their p99.
// Peer: memcpy of one day queue's records (1,000 x 340 bytes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "service/NewFlow/CFileQueueItem.h"
#include "service/NewFlow/CFileSearchManager.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kFiles = 1000;
constexpr int kDay = 20261218;

std::string Idno(int i) { return "B" + std::to_string(100000 + i); }

// Built once: records online with a plan day, searched just now (so no pass starts), and
// their queues filled. Loads, online checks and flushes never fall due.
CFileSearchManager& Scheduler() {
  static CFileSearchManager* sched = [] {
    TABLEWELL_SetLogFunc([](int, const char*) {});  // no database here: days restore nothing
    auto* s = new CFileSearchManager;
    FileSearchPeriods p;
    p.loadMs = p.onlineMs = p.flushMs = p.printMs = UINT32_MAX;
    s->SetPeriods(p);
    std::vector<QueueFileInfo> records(kFiles);
    for (int d = 0; d < kDevices; ++d) {
      std::shared_ptr<CWifiDownDevice> device = s->GetOrCreateDevice(Idno(d));
      device->SetOnline(1);
      device->GetPlanRegistry()->SetDayRanges(0, "0,86399,0,0");
      device->MarkSearchStarted();
      for (int f = 0; f < kFiles; ++f) {
        QueueFileInfo& r = records[f];
        r.Zero();
        r.SetFilePath("/sd/rec/" + std::to_string(f) + ".mp4");
        r.SetDevIDNO(Idno(d));
        r.Year = 26;
        r.Month = 12;
        r.Day = 18;
        r.BeginSecond = f * 60;
        r.EndSecond = f * 60 + 59;
        r.FileLength = 1000000;
        r.FileAttr = 2;
        r.TaskType = 1;
        r.TaskID = 1;
      }
      device->GetFileQueue()->AddFiles(kDay, records, nullptr);
    }
    return s;
  }();
  return *sched;
}

double P99Ms(std::vector<double>& ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

template <typename F>
double TimeMs(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_SchedulerCycle(benchmark::State& state) {
  CFileSearchManager& sched = Scheduler();
  for (auto _ : state) sched.RunCycle(nullptr);
  state.counters["devices"] = kDevices;
}
BENCHMARK(BM_SchedulerCycle)->Unit(benchmark::kMicrosecond);

// Picks while a second thread runs cycles; every picked item gets a job, so each pick scans
// further into its day (the worst case grows with the queue).
void BM_GetNextQueuedFile(benchmark::State& state) {
  CFileSearchManager& sched = Scheduler();
  std::atomic<bool> stop{false};
  std::thread cycles([&] {
    while (!stop) sched.RunCycle(nullptr);
  });
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    const std::string idno = Idno(n++ % kDevices);
    CFileQueueItem* item = nullptr;
    ms.push_back(TimeMs([&] { item = sched.GetNextQueuedFile(idno, nullptr); }));
    if (item) item->SetJobAttached(1);
  }
  stop = true;
  cycles.join();
  state.counters["p99_ms"] = P99Ms(ms);
}
BENCHMARK(BM_GetNextQueuedFile)->Unit(benchmark::kMicrosecond);

// The whole status walk over 1,000 queues (each day lock is held for its own day only), and
// one queue's part of it.
void BM_StatusSnapshot(benchmark::State& state) {
  CFileSearchManager& sched = Scheduler();
  std::atomic<bool> stop{false};
  std::thread cycles([&] {
    while (!stop) sched.RunCycle(nullptr);
  });
  std::vector<double> whole, perQueue;
  std::vector<std::shared_ptr<CDeviceFileQueue>> queues;
  sched.CollectDeviceQueues(queues);
  int n = 0;
  for (auto _ : state) {
    std::vector<DownRecInfo> list;
    int count = 0;
    whole.push_back(TimeMs([&] { sched.GetDownloadStatus(count, list); }));
    std::vector<DownRecInfo> one;
    perQueue.push_back(TimeMs([&] { queues[n++ % queues.size()]->GetDownRecInfos(one); }));
    benchmark::DoNotOptimize(list.data());
  }
  stop = true;
  cycles.join();
  state.counters["p99_ms"] = P99Ms(whole);
  state.counters["p99_queue_ms"] = P99Ms(perQueue);
}
BENCHMARK(BM_StatusSnapshot)->Unit(benchmark::kMillisecond);

// The device-map lock's longest hold: the walk over every record that the flush, the status
// walk and the download manager's refresh share.
void BM_CollectDeviceQueues(benchmark::State& state) {
  CFileSearchManager& sched = Scheduler();
  std::vector<std::shared_ptr<CDeviceFileQueue>> queues;
  for (auto _ : state) {
    sched.CollectDeviceQueues(queues);
    benchmark::DoNotOptimize(queues.data());
  }
}
BENCHMARK(BM_CollectDeviceQueues)->Unit(benchmark::kMicrosecond);

void BM_MemcpyDayRecords(benchmark::State& state) {
  std::vector<QueueFileInfo> from(kFiles), to(kFiles);
  memset(from.data(), 1, from.size() * sizeof(QueueFileInfo));
  for (auto _ : state) {
    memcpy(to.data(), from.data(), to.size() * sizeof(QueueFileInfo));
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * kFiles * sizeof(QueueFileInfo));
}
BENCHMARK(BM_MemcpyDayRecords)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
