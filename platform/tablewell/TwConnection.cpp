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
  if (mysql_ != nullptr) {
    mysql_close(mysql_);
    mysql_ = nullptr;
  }
}

std::string Connection::ErrorText() const {
  if (mysql_ == nullptr) return "not connected";
  return std::to_string(mysql_errno(mysql_)) + " " + mysql_error(mysql_);
}

bool Connection::Connect(std::string* error) {
  if (mysql_ != nullptr) return true;
  InitLibraryOnce();
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) {
    *error = "out of memory";
    return false;
  }
  unsigned timeout = address_.connectTimeoutSec > 0 ? address_.connectTimeoutSec : 4;
  my_bool off = 0;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &kReadTimeoutSec);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &kReadTimeoutSec);
  mysql_options(m, MYSQL_OPT_RECONNECT, &off);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8");
  mysql_options(m, MYSQL_INIT_COMMAND, kInitCommand);
  // The password never leaves this call; error texts name only user, host and port.
  if (mysql_real_connect(m, address_.host.c_str(), address_.user.c_str(),
                         address_.password.c_str(), address_.database.c_str(),
                         static_cast<unsigned>(address_.port), nullptr,
                         CLIENT_MULTI_RESULTS) == nullptr) {
    *error = std::to_string(mysql_errno(m)) + " " + mysql_error(m);
    mysql_close(m);
    return false;
  }
  mysql_ = m;
  lastUsedMs_ = NowMs();
  return true;
}

// Between statements the server sends nothing; a readable socket means it closed the
// connection (or killed it and said so).
bool Connection::LooksDead() {
  int fd = static_cast<int>(mysql_get_socket(mysql_));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) return true;
  }
  if (NowMs() - lastUsedMs_ >= kPingAfterIdleMs) return mysql_ping(mysql_) != 0;
  return false;
}

bool Connection::DrainResults(MYSQL_RES** result, std::string* error) {
  *result = nullptr;
  for (;;) {
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (res == nullptr && mysql_field_count(mysql_) != 0) {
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
    int next = mysql_next_result(mysql_);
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
  while (mysql_more_results(mysql_) && mysql_next_result(mysql_) == 0) {
    MYSQL_RES* rest = mysql_store_result(mysql_);
    if (rest != nullptr) mysql_free_result(rest);
  }
  return false;
}

bool Connection::Execute(const char* sql, MYSQL_RES** result, std::string* error) {
  *result = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (mysql_ != nullptr && LooksDead()) Disconnect();
    if (mysql_ == nullptr && !Connect(error)) return false;
    lastUsedMs_ = NowMs();
    if (mysql_real_query(mysql_, sql, strlen(sql)) == 0) {
      if (DrainResults(result, error)) return true;
      if (IsConnectionError(mysql_errno(mysql_))) Disconnect();
      return false;
    }
    unsigned code = mysql_errno(mysql_);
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
    if (mysql_ != nullptr && LooksDead()) Disconnect();
    if (mysql_ == nullptr && !Connect(error)) return false;
    if (mysql_set_server_option(mysql_, MYSQL_OPTION_MULTI_STATEMENTS_ON) == 0) break;
    *error = ErrorText();
    Disconnect();
    if (attempt == 1) return false;
  }
  lastUsedMs_ = NowMs();
  // One transaction: one commit for the batch. A line break before each ';' ends a
  // trailing comment of the statement before it.
  std::string text = "START TRANSACTION";
  for (size_t i = begin; i < end; ++i) text += "\n;" + statements[i];
  text += "\n;COMMIT";
  const size_t results = end - begin + 2;
  size_t received = 0;
  if (mysql_real_query(mysql_, text.data(), text.size()) == 0) {
    for (;;) {
      MYSQL_RES* res = mysql_store_result(mysql_);
      if (res == nullptr && mysql_field_count(mysql_) != 0) break;
      if (res != nullptr) mysql_free_result(res);
      ++received;
      if (mysql_next_result(mysql_) != 0) break;  // -1: no more; above 0: the next failed
    }
  }
  bool ok = received == results;
  if (!ok) {
    *error = ErrorText();
    if (IsConnectionError(mysql_errno(mysql_))) {
      // What ran is rolled back unless the commit got through: unknown either way.
      *lost = true;
      Disconnect();
      return false;
    }
    while (mysql_more_results(mysql_) && mysql_next_result(mysql_) == 0) {
      MYSQL_RES* rest = mysql_store_result(mysql_);
      if (rest != nullptr) mysql_free_result(rest);
    }
    // The server stopped at the failing statement; those before it are kept by committing
    // them, unless the server rolled the transaction back (then they are lost).
    const bool inTransaction = (mysql_->server_status & SERVER_STATUS_IN_TRANS) != 0;
    if (received == 0 || received > end - begin) {
      *lost = received > end - begin;  // the commit itself failed
    } else if (!inTransaction && received > 1) {
      *lost = true;
      *error = "transaction rolled back: " + *error;
    } else if (mysql_real_query(mysql_, "COMMIT", 6) != 0) {
      *error = ErrorText();
      *lost = true;
    } else {
      *done = received - 1;
    }
  } else {
    *done = end - begin;
  }
  if (mysql_ != nullptr && mysql_set_server_option(mysql_, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0)
    Disconnect();
  return ok;
}

}  // namespace tablewell
