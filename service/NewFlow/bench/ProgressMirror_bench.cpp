// The progress mirror's statements for 64 running downloads (one procedure call and one
// task-row upsert each per pass) through the statement writer, beside a plain client that
// sends the same statements one by one; statements per second against the real server.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/TestDatabase.h"
#include "service/NewFlow/CFileProgressManager.h"

namespace {

// Each pass makes two statements per download, so one iteration sends 64 x 2 x 50 = 6,400 of them.
constexpr int kDownloads = 64;
constexpr int kPasses = 50;

std::unique_ptr<testdb::TestDatabase> g_db;

// One pass's statements, as the mirror makes them.
std::vector<std::string> PassStatements(int pass) {
  std::vector<std::string> out;
  for (int i = 0; i < kDownloads; ++i) {
    DownProgressInfo p{};
    // Eight downloads share a device: i from 0 to 7 gives 30000, and i = 63 gives 30007.
    snprintf(p.szDevIDNO, sizeof p.szDevIDNO, "%d", 30000 + i / 8);
    snprintf(p.szFileName, sizeof p.szFileName, "/sd/rec/f%d.mp4", i);
    snprintf(p.szLocalPath, sizeof p.szLocalPath, "/srv/d/gStorage/RECORD_FILE/f%d.mp4", i);
    p.nFileLength = 1 << 30;
    // The value changes with every pass and differs between downloads. Its largest, 49 x 65536 +
    // 63 = 3,211,327, stays below the file length.
    p.nDownLength = static_cast<uint32_t>(pass * 65536 + i);
    p.nTaskType = 3;
    p.nTaskID = 1000 + i;
    out.push_back(CFileProgressManager::MakeProgressSQL(p, std::to_string(pass)));
    char upsert[512];
    // The downloaded length goes in twice, once for a new row and once for the update branch. The
    // same 64 task IDs return in every pass.
    snprintf(upsert, sizeof upsert,
             "INSERT INTO down_file_task_progress_mem(TaskID,FileLength,DownLength,ErrorCount,"
             "TimeoutCount,CreateTime,UpdateTime) VALUES(%d,%u,%u,0,0,now(),CURRENT_TIMESTAMP()) ON "
             "DUPLICATE KEY UPDATE UpdateTime=CURRENT_TIMESTAMP(),DownLength=%u",
             p.nTaskID, p.nFileLength, p.nDownLength, p.nDownLength);
    out.push_back(upsert);
  }
  return out;
}

std::vector<std::string> AllStatements() {
  std::vector<std::string> all;
  for (int pass = 0; pass < kPasses; ++pass)
    for (std::string& s : PassStatements(pass)) all.push_back(std::move(s));
  return all;
}

void BM_MirrorStatementsThroughWriter(benchmark::State& state) {
  const std::vector<std::string> statements = AllStatements();
  for (auto _ : state) {
    // Opening and closing lie inside the timed loop. The close waits for the queued statements, so
    // the time covers running them and not just queueing them.
    TW_HLOG writer = TABLEWELL_OpenLogEx(g_db->pool(), 0, 1);
    for (const std::string& s : statements) TABLEWELL_WriteLog(writer, s.c_str(), 0);
    TABLEWELL_CloseLog(writer);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * statements.size()));
}
// Wall time is what counts: the calling thread's own CPU time would leave out the work done by the
// writer and the server.
BENCHMARK(BM_MirrorStatementsThroughWriter)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MirrorStatementsPlainClient(benchmark::State& state) {
  const std::vector<std::string> statements = AllStatements();
  const testdb::ServerFacts& f = g_db->facts();
  MYSQL* mysql = mysql_init(nullptr);
  // CLIENT_MULTI_RESULTS tells the server that this client can take the several results a CALL may
  // return.
  if (mysql_real_connect(mysql, f.host.c_str(), f.user.c_str(), f.password.c_str(),
                         g_db->name().c_str(), static_cast<unsigned>(f.port), nullptr,
                         CLIENT_MULTI_RESULTS) == nullptr) {
    state.SkipWithError("no connection");
    mysql_close(mysql);
    return;
  }
  for (auto _ : state) {
    for (const std::string& sql : statements) {
      if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
        state.SkipWithError(mysql_error(mysql));
        break;
      }
      // All results of a statement have to be read before the next one is sent, or the client
      // library reports commands out of sync. A CALL adds a status result after its row sets; a
      // statement without rows gives null, with nothing to free.
      do {
        if (MYSQL_RES* r = mysql_store_result(mysql)) mysql_free_result(r);
      } while (mysql_next_result(mysql) == 0);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * statements.size()));
  mysql_close(mysql);
}
BENCHMARK(BM_MirrorStatementsPlainClient)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_db = std::make_unique<testdb::TestDatabase>(false);
  // The short circuit keeps the procedure call away from a database that did not come up.
  if (!g_db->ok() || !g_db->Exec("CALL Proc_CheckDownFileProgressMemory_Table()")) {
    fprintf(stderr, "ProgressMirror_bench: no MariaDB server\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  g_db.reset();
  benchmark::Shutdown();
  return 0;
}
