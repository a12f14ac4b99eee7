// For tests and benchmarks: a fresh database with the schema (and the demo rows) on the
// private MariaDB server of the `mariadb` fixture, opened as the default tablewell pool.
#pragma once

#include <string>
#include <vector>

#include "platform/tablewell/tablewell.h"

namespace testdb {

struct ServerFacts {
  std::string host;
  int port = 0;
  std::string socket;
  std::string user;
  std::string password;
  std::string database;
};

// Reads the facts the fixture wrote; false when no fixture server runs.
bool ReadServerFacts(ServerFacts* facts);

// Starts a server of its own in the build folder when the fixture's is not there (for
// benchmarks, which ctest runs without fixtures); stopped again at process exit.
bool EnsureServer(ServerFacts* facts);

class TestDatabase {
 public:
  // Creates the database "t<pid>_<n>" and opens a pool on it as the default pool.
  explicit TestDatabase(bool demoRows = true);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool ok() const { return pool_ != nullptr; }
  TW_HPOOL pool() const { return pool_; }
  const ServerFacts& facts() const { return facts_; }
  const std::string& name() const { return name_; }

  // Runs a statement at once on the database (tests' own set-up); false on failure.
  bool Exec(const std::string& sql);
  // The first column of the first row, "" when there is none; "<NULL>" for NULL.
  std::string Scalar(const std::string& sql);
  long long Number(const std::string& sql);

 private:
  ServerFacts facts_;
  std::string name_;
  TW_HPOOL pool_ = nullptr;
};

// Runs scripts/mariadb-local.sh with the arguments (argv vector, no shell); its exit code.
int RunLocalScript(const std::vector<std::string>& args);

}  // namespace testdb
