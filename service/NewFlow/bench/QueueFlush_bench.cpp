// A flush of 10,000 queued files through the statement writer, beside a plain client that
// sends the same statements one by one on its own connection; both against the real server.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/TestDatabase.h"
#include "foundation/xCrc.h"
#include "service/NewFlow/CDeviceFileQueue.h"

namespace {

constexpr int kItems = 10000;
constexpr int kDays = 10;

std::unique_ptr<testdb::TestDatabase> g_db;

// The record depends on n alone, so both benchmarks work on identical bytes. Zero comes first
// because the CRC below is taken over the whole struct, unset fields included.
QueueFileInfo Record(int n) {
  QueueFileInfo r;
  r.Zero();
  r.SetFilePath("/mnt/sd1/record/" + std::to_string(n) + "_ch1.avi");
  r.SetDevIDNO("10001");
  r.Year = 24;
  r.Month = 5;
  r.Day = static_cast<uint8_t>(1 + n % kDays);
  // The modulus keeps the end second within a day: at most 85999 + 60 = 86059, below 86400.
  r.BeginSecond = n % 86000;
  r.EndSecond = r.BeginSecond + 60;
  r.Channel = 1;
  r.FileLength = 1000000 + n;
  r.FileAttr = 2;
  r.TaskType = 1;
  r.TaskID = 1;
  return r;
}

// The device queue as a search leaves it: every item's row to be written.
std::unique_ptr<CDeviceFileQueue> FilledQueue() {
  auto queue = std::make_unique<CDeviceFileQueue>("10001");
  std::vector<std::vector<QueueFileInfo>> days(kDays);
  for (int n = 0; n < kItems; ++n) days[n % kDays].push_back(Record(n));
  // Record uses the same n % kDays, so each vector holds the 1,000 files of a single day and its
  // first record's key is right for all of them.
  for (auto& records : days) queue->AddFiles(records.front().GetDayKey(), records, nullptr);
  return queue;
}

// The statements the flush hands to the writer, made the same way.
std::vector<std::string> FlushStatements() {
  std::vector<std::string> statements;
  for (int n = 0; n < kItems; ++n) {
    QueueFileInfo r = Record(n);
    CFileQueueItem item(r.GetDayKey(), "10001", "");
    item.SetQueueFileInfo(r);
    // The CRC covers the whole record, path and task included, and is set here by hand because no
    // queue builds these items.
    item.SetCRC(xCrc32(&r, sizeof(r)));
    item.SetNeedQueueFileInfo(0);
    statements.emplace_back();
    item.GetUpdateQueueSQL(statements.back());
  }
  return statements;
}

void BM_QueueFlushThroughWriter(benchmark::State& state) {
  for (auto _ : state) {
    // Emptying the table, filling a new queue and opening the writer stay untimed. Each round then
    // flushes the same 10,000 rows into an empty table.
    state.PauseTiming();
    g_db->Exec("delete from down_file_queue");
    std::unique_ptr<CDeviceFileQueue> queue = FilledQueue();
    TW_HLOG writer = TABLEWELL_OpenLogEx(g_db->pool(), 0, 1);
    state.ResumeTiming();
    // The flush hands statements to the writer and can return before they have run, so the timed
    // part has to include the close.
    queue->Flush(writer, nullptr);
    TABLEWELL_CloseLog(writer);  // waits until every statement ran
    state.PauseTiming();
    // A fast result with lost rows would mean nothing, so the count is checked outside the timing.
    if (g_db->Number("select count(*) from down_file_queue") != kItems)
      state.SkipWithError("rows missing after the flush");
    // The queue is destroyed while the clock is stopped, which keeps the freeing of 10,000 items
    // out of the result.
    queue.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_QueueFlushThroughWriter)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainClientOneByOne(benchmark::State& state) {
  const std::vector<std::string> statements = FlushStatements();
  const testdb::ServerFacts& f = g_db->facts();
  MYSQL* mysql = mysql_init(nullptr);
  // No client flags are needed: these statements return no rows, which is also why the loop below
  // reads no results between queries.
  if (mysql_real_connect(mysql, f.host.c_str(), f.user.c_str(), f.password.c_str(),
                         g_db->name().c_str(), static_cast<unsigned>(f.port), nullptr, 0) ==
      nullptr) {
    state.SkipWithError("no connection");
    mysql_close(mysql);
    return;
  }
  mysql_query(mysql, "SET NAMES utf8");
  for (auto _ : state) {
    state.PauseTiming();
    // The statements are plain text and can be sent again, but the rows of the last round must go
    // first so that each round writes to an empty table.
    g_db->Exec("delete from down_file_queue");
    state.ResumeTiming();
    for (const std::string& sql : statements) {
      if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
        state.SkipWithError(mysql_error(mysql));
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  mysql_close(mysql);
}
BENCHMARK(BM_PlainClientOneByOne)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_db = std::make_unique<testdb::TestDatabase>(false);
  if (!g_db->ok()) {
    fprintf(stderr, "QueueFlush_bench: no MariaDB server\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // The database object is destroyed here, inside main, and not later among the static objects.
  g_db.reset();
  benchmark::Shutdown();
  return 0;
}
