// Against the real server: point reads from 8 threads (rate, p50 and p99 latency) and one
// statement writer draining 50,000 upserts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/TestDatabase.h"
#include "platform/tablewell/tablewell.h"

namespace {

// BM_PointRead names no pool and so runs on the default one, while the writer benchmark asks this
// object for its pool. It has to exist before the benchmarks start.
std::unique_ptr<testdb::TestDatabase> g_db;

// Takes the element at index p * (n - 1), rounded down: of 101 samples p50 is index 50 and p99
// index 99. nth_element reorders v, which does not matter because each call selects anew.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * (v.size() - 1));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k];
}

void BM_PointRead(benchmark::State& state) {
  static const char* kDevices[] = {"10001", "10002", "10003", "10004", "10005"};
  std::vector<double> micros;
  micros.reserve(1 << 16);
  // Threads begin on different names: thread 6 starts at 6 % 5, index 1.
  size_t i = state.thread_index();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string sql = std::string("select Name from account where account='") +
                      kDevices[i++ % 5] + "'";
    // A new set each round means the sample includes taking a connection from the pool, not just
    // the query.
    CDBRecdset rs(nullptr);
    if (!rs.Open(sql.c_str()) || rs.IsEOF()) {
      state.SkipWithError("point read failed");
      break;
    }
    benchmark::DoNotOptimize(rs.GetString("Name"));
    micros.push_back(std::chrono::duration<double, std::micro>(
                         std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  // Each thread computes its own percentile and kAvgThreads averages them, so the figure is the
  // mean of eight p50 values, not the p50 of all reads together.
  state.counters["p50_us"] = benchmark::Counter(Percentile(micros, 0.50),
                                                benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(Percentile(micros, 0.99),
                                                benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_PointRead)->Threads(8)->UseRealTime();

void BM_WriterDrainUpserts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // With room for count + 1 statements no push is refused, even if the worker takes nothing
    // before the last one.
    TW_HLOG writer = TABLEWELL_OpenLogEx(g_db->pool(), count + 1, 1);
    char sql[512];
    for (int i = 0; i < count; ++i) {
      // i % 1000 spreads 50,000 statements over 1000 task ids, 50 for each.
      snprintf(sql, sizeof(sql),
               "INSERT INTO down_file_task_progress_mem(TaskID,FileLength,DownLength,ErrorCount,"
               "TimeoutCount,CreateTime,UpdateTime) VALUES(%d,%d,%d,0,0,now(),"
               "CURRENT_TIMESTAMP()) ON DUPLICATE KEY UPDATE UpdateTime=CURRENT_TIMESTAMP(),"
               "DownLength=%d",
               i % 1000, 1 << 20, i, i);
      if (TABLEWELL_WriteLog(writer, sql, 0) != TW_OK) {
        state.SkipWithError("writer refused a statement");
        break;
      }
    }
    TABLEWELL_CloseLog(writer);  // waits until every statement ran
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WriterDrainUpserts)->Arg(50000)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_db = std::make_unique<testdb::TestDatabase>(true);
  if (!g_db->ok()) {
    fprintf(stderr, "tablewell_bench: no MariaDB server\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  g_db.reset();
  benchmark::Shutdown();
  return 0;
}
