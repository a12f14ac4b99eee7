#include "platform/tablewell/TwConnection.h"

#include <errmsg.h>
#include <poll.h>
#include <time.h>

#include <cstring>
#include <mutex>

namespace tablewell {

namespace {

// Fixed for every connection: strict writes, backslash escapes on, no ANSI quotes.
const char kInitCommand[] =
    "SET NAMES utf8 COLLATE utf8_unicode_ci, "
    "sql_mode='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'";

// An idle connection older than this is pinged before use; the server may have timed it out.
constexpr uint64_t kPingAfterIdleMs = 30000;
constexpr unsigned kReadTimeoutSec = 600;

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool IsConnectionError(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_CONN_HOST_ERROR ||
         code == CR_CONNECTION_ERROR || code == CR_COMMANDS_OUT_OF_SYNC;
}

}  // namespace

std::string ServerAddress::Describe() const {
  return user + "@" + host + ":" + std::to_string(port) + "/" + database;
}

Connection::~Connection() { Disconnect(); }

void Connection::Disconnect() {
  if (m_mysql != nullptr) {
    mysql_close(m_mysql);
    m_mysql = nullptr;
  }
}

std::string Connection::ErrorText() const {
  if (m_mysql == nullptr) return "not connected";
  return std::to_string(mysql_errno(m_mysql)) + " " + mysql_error(m_mysql);
}

bool Connection::Connect(std::string* error) {
  if (m_mysql != nullptr) return true;
  InitLibraryOnce();
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) {
    *error = "out of memory";
    return false;
  }
  unsigned timeout = m_address.connectTimeoutSec > 0 ? m_address.connectTimeoutSec : 4;
  my_bool off = 0;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &kReadTimeoutSec);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &kReadTimeoutSec);
  mysql_options(m, MYSQL_OPT_RECONNECT, &off);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8");
  mysql_options(m, MYSQL_INIT_COMMAND, kInitCommand);
  // The password never leaves this call; error texts name only user, host and port.
  if (mysql_real_connect(m, m_address.host.c_str(), m_address.user.c_str(),
                         m_address.password.c_str(), m_address.database.c_str(),
                         static_cast<unsigned>(m_address.port), nullptr,
                         CLIENT_MULTI_RESULTS) == nullptr) {
    *error = std::to_string(mysql_errno(m)) + " " + mysql_error(m);
    mysql_close(m);
    return false;
  }
  m_mysql = m;
  m_lastUsedMs = NowMs();
  return true;
}

// Between statements the server sends nothing; a readable socket means it closed the
// connection (or killed it and said so).
bool Connection::LooksDead() {
  int fd = static_cast<int>(mysql_get_socket(m_mysql));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) return true;
  }
  if (NowMs() - m_lastUsedMs >= kPingAfterIdleMs) return mysql_ping(m_mysql) != 0;
  return false;
}

bool Connection::DrainResults(MYSQL_RES** result, std::string* error) {
  *result = nullptr;
  for (;;) {
    MYSQL_RES* res = mysql_store_result(m_mysql);
    if (res == nullptr && mysql_field_count(m_mysql) != 0) {
      *error = ErrorText();
      break;
    }
    if (res != nullptr) {
      if (*result == nullptr) {
        *result = res;
      } else {
        mysql_free_result(res);
      }
    }
    int next = mysql_next_result(m_mysql);
    if (next == -1) return true;
    if (next > 0) {
      *error = ErrorText();
      break;
    }
  }
  if (*result != nullptr) {
    mysql_free_result(*result);
    *result = nullptr;
  }
  // Whatever is left unread would put the connection out of step.
  while (mysql_more_results(m_mysql) && mysql_next_result(m_mysql) == 0) {
    MYSQL_RES* rest = mysql_store_result(m_mysql);
    if (rest != nullptr) mysql_free_result(rest);
  }
  return false;
}

bool Connection::Execute(const char* sql, MYSQL_RES** result, std::string* error) {
  *result = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (m_mysql != nullptr && LooksDead()) Disconnect();
    if (m_mysql == nullptr && !Connect(error)) return false;
    m_lastUsedMs = NowMs();
    if (mysql_real_query(m_mysql, sql, strlen(sql)) == 0) {
      if (DrainResults(result, error)) return true;
      if (IsConnectionError(mysql_errno(m_mysql))) Disconnect();
      return false;
    }
    unsigned code = mysql_errno(m_mysql);
    *error = ErrorText();
    if (!IsConnectionError(code)) return false;
    Disconnect();
    // Only a statement that never reached the server is sent again.
    if (code != CR_SERVER_GONE_ERROR) return false;
  }
  return false;
}

bool Connection::ExecuteBatch(const std::vector<std::string>& statements, size_t begin,
                              size_t end, size_t* done, bool* lost, std::string* error) {
  *done = 0;
  *lost = false;
  // Nothing is sent before the option is on; a connection found dead is made anew once.
  for (int attempt = 0;; ++attempt) {
    if (m_mysql != nullptr && LooksDead()) Disconnect();
    if (m_mysql == nullptr && !Connect(error)) return false;
    if (mysql_set_server_option(m_mysql, MYSQL_OPTION_MULTI_STATEMENTS_ON) == 0) break;
    *error = ErrorText();
    Disconnect();
    if (attempt == 1) return false;
  }
  m_lastUsedMs = NowMs();
  // One transaction: one commit for the batch. A line break before each ';' ends a
  // trailing comment of the statement before it.
  std::string text = "START TRANSACTION";
  for (size_t i = begin; i < end; ++i) text += "\n;" + statements[i];
  text += "\n;COMMIT";
  const size_t results = end - begin + 2;
  size_t received = 0;
  if (mysql_real_query(m_mysql, text.data(), text.size()) == 0) {
    // Rows can only come from the selects inside a CALL: they are read and dropped, and
    // each statement counts once, by its status result.
    for (;;) {
      MYSQL_RES* res = mysql_store_result(m_mysql);
      if (res == nullptr && mysql_field_count(m_mysql) != 0) break;
      if (res != nullptr) {
        mysql_free_result(res);
      } else {
        ++received;
      }
      if (mysql_next_result(m_mysql) != 0) break;  // -1: no more; above 0: the next failed
    }
  }
  bool ok = received == results;
  if (!ok) {
    *error = ErrorText();
    if (IsConnectionError(mysql_errno(m_mysql))) {
      // What ran is rolled back unless the commit got through: unknown either way.
      *lost = true;
      Disconnect();
      return false;
    }
    while (mysql_more_results(m_mysql) && mysql_next_result(m_mysql) == 0) {
      MYSQL_RES* rest = mysql_store_result(m_mysql);
      if (rest != nullptr) mysql_free_result(rest);
    }
    // The server stopped at the failing statement; those before it are kept by committing
    // them, unless the server rolled the transaction back (then they are lost).
    const bool inTransaction = (m_mysql->server_status & SERVER_STATUS_IN_TRANS) != 0;
    if (received == 0 || received > end - begin) {
      *lost = received > end - begin;  // the commit itself failed
    } else if (!inTransaction && received > 1) {
      *lost = true;
      *error = "transaction rolled back: " + *error;
    } else if (mysql_real_query(m_mysql, "COMMIT", 6) != 0) {
      *error = ErrorText();
      *lost = true;
    } else {
      *done = received - 1;
    }
  } else {
    *done = end - begin;
  }
  if (m_mysql != nullptr &&
      mysql_set_server_option(m_mysql, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0)
    Disconnect();
  return ok;
}

}  // namespace tablewell
