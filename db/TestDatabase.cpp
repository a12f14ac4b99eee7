/*
 * Gives each TestDatabase object a database of its own on a MariaDB server that is run through a
 * shell script. EnsureServer takes the server named by the fixture's connection.env, or starts one
 * for this process and remembers its folder. The constructor then creates the database and opens a
 * pool on it, and the destructor closes the pool before dropping the database. A step that fails
 * leaves pool_ null, which is what ok() reports.
 */
#include "db/TestDatabase.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

extern char** environ;

namespace testdb {

namespace {

std::string FixtureDir() { return std::string(NOLT_BINARY_DIR) + "/mariadb"; }

bool ReadFactsFrom(const std::string& dir, ServerFacts* facts) {
  std::ifstream in(dir + "/connection.env");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first "=", so a password may contain more of them; lines without one are
    // skipped.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "NOLT_DB_HOST") facts->host = value;
    else if (key == "NOLT_DB_PORT") facts->port = atoi(value.c_str());
    else if (key == "NOLT_DB_SOCKET") facts->socket = value;
    else if (key == "NOLT_DB_USER") facts->user = value;
    else if (key == "NOLT_DB_PASSWORD") facts->password = value;
    else if (key == "NOLT_DB_NAME") facts->database = value;
  }
  // A port that is missing or not a number ends up as 0 and makes the facts invalid.
  return facts->port > 0 && !facts->user.empty();
}

// Stays empty unless this process started a server, so StopOwnServer leaves the fixture's server
// running.
std::string g_ownDir;
std::string g_serverDir = FixtureDir();

void StopOwnServer() {
  if (g_ownDir.empty()) return;
  RunLocalScript({"stop", g_ownDir});
  std::error_code ignored;
  std::filesystem::remove_all(g_ownDir, ignored);
}

}  // namespace

int RunLocalScript(const std::vector<std::string>& args) {
  std::string script = std::string(NOLT_SOURCE_DIR) + "/scripts/mariadb-local.sh";
  std::vector<char*> argv;
  argv.push_back(script.data());
  // posix_spawn takes pointers to non-const text, so the arguments are copied; the copy has to
  // live until the call returns.
  std::vector<std::string> copy(args);
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A script ended by a signal has no exit code and gives -1, like a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadServerFacts(ServerFacts* facts) { return ReadFactsFrom(FixtureDir(), facts); }

bool EnsureServer(ServerFacts* facts) {
  static std::mutex mutex;
  // Keeps two threads from each starting a server. After a start g_serverDir names the new folder,
  // so later calls succeed on the next line.
  std::lock_guard<std::mutex> lock(mutex);
  if (ReadFactsFrom(g_serverDir, facts)) return true;
  // The process id keeps test programs that run side by side out of each other's folders.
  std::string dir = std::string(NOLT_BINARY_DIR) + "/mariadb-own-" + std::to_string(getpid());
  if (RunLocalScript({"start", dir}) != 0) return false;
  g_ownDir = g_serverDir = dir;
  atexit(StopOwnServer);
  return ReadFactsFrom(dir, facts);
}

TestDatabase::TestDatabase(bool demoRows) {
  static std::atomic<int> counter{0};
  if (!EnsureServer(&facts_)) return;
  // Set before the script runs, so the destructor also tries the drop when a later step fails.
  // Process 4711 makes t4711_0, then t4711_1.
  name_ = "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::vector<std::string> args{"newdb", g_serverDir, name_};
  if (demoRows) args.push_back("demo");
  if (RunLocalScript(args) != 0) return;
  TABLEWELL_Initialize(1);
  TW_HPOOL pool = TABLEWELL_OpenDBPool(facts_.host.c_str(), name_.c_str(), facts_.user.c_str(),
                                       facts_.password.c_str(), facts_.port, 0);
  // On failure everything is undone here, because the destructor skips the pool while pool_ is
  // null.
  if (TABLEWELL_StartWork(pool, 4, 128, 4) != TW_OK) {
    TABLEWELL_CloseDBPool(pool);
    TABLEWELL_UnInitialize();
    return;
  }
  TABLEWELL_SetDefaultDBPool(pool);
  pool_ = pool;
}

TestDatabase::~TestDatabase() {
  if (pool_ != nullptr) {
    TABLEWELL_StopWork(pool_);
    TABLEWELL_CloseDBPool(pool_);
    TABLEWELL_UnInitialize();
  }
  if (!name_.empty()) RunLocalScript({"dropdb", g_serverDir, name_});
}

bool TestDatabase::Exec(const std::string& sql) {
  CDBRecdset rs(pool_);
  return rs.Open(sql.c_str());
}

std::string TestDatabase::Scalar(const std::string& sql) {
  CDBRecdset rs(pool_);
  if (!rs.Open(sql.c_str()) || rs.IsEOF() || rs.GetFieldCount() == 0) return "";
  const char* name = rs.GetFieldName(0);
  return rs.IsNull(name) ? "<NULL>" : rs.GetString(name);
}

// No row, NULL and text that is not a number all give 0; use Scalar to tell them apart.
long long TestDatabase::Number(const std::string& sql) { return atoll(Scalar(sql).c_str()); }

}  // namespace testdb
