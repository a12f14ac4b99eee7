// One connection to the server: connect with fixed charset and sql_mode, a cheap liveness
// test before each statement, and a statement run that never repeats what may have run.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tablewell {

struct ServerAddress {
  std::string host;
  std::string database;
  std::string user;
  std::string password;  // never logged
  int port = 0;
  int connectTimeoutSec = 4;

  std::string Describe() const;  // "user@host:port/database"
};

class Connection {
 public:
  explicit Connection(const ServerAddress& address) : m_address(address) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects when there is no live connection; false with the error text.
  bool Connect(std::string* error);
  bool IsConnected() const { return m_mysql != nullptr; }
  void Disconnect();

  // Runs one statement. On success *result holds the first result set that has columns
  // (null for statements without rows); the further results are read and dropped.
  // A connection found dead before sending is made anew and the statement sent once;
  // a statement lost in flight is reported, never sent again.
  bool Execute(const char* sql, MYSQL_RES** result, std::string* error);

  // Sends the statements as one multi-statement text in one transaction; each must end in
  // exactly one status result and yield rows only from inside a CALL (no select, no ';' of
  // its own). True when all ran and were committed.
  // Otherwise *done statements from `begin` are committed and then either the next one
  // failed and nothing after it ran (*lost false), or the link broke or the server rolled
  // back, so whether the rest took effect is unknown (*lost true). The connection accepts
  // single statements only again afterwards.
  bool ExecuteBatch(const std::vector<std::string>& statements, size_t begin, size_t end,
                    size_t* done, bool* lost, std::string* error);

 private:
  bool LooksDead();
  bool DrainResults(MYSQL_RES** result, std::string* error);
  std::string ErrorText() const;

  ServerAddress m_address;
  MYSQL* m_mysql = nullptr;
  uint64_t m_lastUsedMs = 0;
};

}  // namespace tablewell
