#include "platform/tablewell/TwWriter.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "platform/tablewell/TwLog.h"
#include "platform/tablewell/tablewell.h"

namespace tablewell {

Writer::Writer(std::function<std::shared_ptr<Pool>()> pool, size_t queueLimit)
    : m_pool(std::move(pool)), m_limit(queueLimit) {
  m_worker = std::thread([this] { Run(); });
}

Writer::~Writer() { Close(); }

int Writer::Push(const char* sql) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing) return TW_ERR_CLOSED;
    if (m_queue.size() >= m_limit) {
      if (!m_fullReported) {
        Log(2, "TABLEWELL_WriteLog: queue full (%zu statements), statement refused", m_limit);
        m_fullReported = true;
      }
      return TW_ERR_QUEUE_FULL;
    }
    m_fullReported = false;
    m_queue.emplace_back(sql);
  }
  m_ready.notify_one();
  return TW_OK;
}

void Writer::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }
  m_ready.notify_one();
  if (m_worker.joinable()) m_worker.join();
}

namespace {

constexpr size_t kMaxBatchStatements = 500;
constexpr size_t kMaxBatchBytes = 1 << 20;

// Statements that end in exactly one status result (a CALL after the result sets of its
// own selects) can share a multi-statement text; anything that may answer with rows, and a
// text with a ';' of its own, goes alone.
bool IsBatchable(const std::string& sql) {
  if (sql.find(';') != std::string::npos) return false;
  const size_t i = sql.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return false;
  for (const char* word : {"insert", "update", "delete", "replace", "call", "do"}) {
    const size_t n = strlen(word);
    if (sql.size() > i + n && strncasecmp(sql.c_str() + i, word, n) == 0 &&
        !isalnum(static_cast<unsigned char>(sql[i + n])) && sql[i + n] != '_')
      return true;
  }
  return false;
}

}  // namespace

void Writer::Run() {
  std::vector<std::string> pass;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_ready.wait(lock, [this] { return m_closing || !m_queue.empty(); });
      if (m_queue.empty()) break;
      size_t bytes = 0;
      while (!m_queue.empty() && pass.size() < kMaxBatchStatements && bytes < kMaxBatchBytes) {
        bytes += m_queue.front().size();
        pass.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
      }
    }
    RunPass(pass);
    pass.clear();
  }
  m_lease.Release();
  m_leasePool.reset();
}

void Writer::RunPass(std::vector<std::string>& pass) {
  size_t i = 0;
  while (i < pass.size()) {
    size_t end = i;
    while (end < pass.size() && IsBatchable(pass[end])) ++end;
    if (end - i < 2) {
      RunOne(pass[i]);
      ++i;
      continue;
    }
    RunBatch(pass, i, end);
    i = end;
  }
}

Connection* Writer::Leased(std::string* error) {
  std::shared_ptr<Pool> pool = m_pool();
  if (pool != m_leasePool) {
    m_lease.Release();
    m_leasePool = pool;
  }
  if (pool == nullptr) {
    *error = "no database pool";
    return nullptr;
  }
  if (m_lease && !pool->Working()) m_lease.Release();
  if (!m_lease) m_lease = pool->Acquire(error);
  return m_lease ? m_lease.operator->() : nullptr;
}

void Writer::RunOne(const std::string& sql) {
  std::string error;
  bool ok = false;
  if (Connection* conn = Leased(&error)) {
    MYSQL_RES* result = nullptr;
    ok = conn->Execute(sql.c_str(), &result, &error);
    if (result != nullptr) mysql_free_result(result);
  }
  if (ok) {
    m_failuresInRow = 0;
    return;
  }
  Failed(error, sql);
}

void Writer::RunBatch(const std::vector<std::string>& pass, size_t begin, size_t end) {
  while (begin < end) {
    std::string error;
    Connection* conn = Leased(&error);
    if (conn == nullptr) {
      for (; begin < end; ++begin) Failed(error, pass[begin]);
      return;
    }
    size_t done = 0;
    bool lost = false;
    if (conn->ExecuteBatch(pass, begin, end, &done, &lost, &error)) {
      m_failuresInRow = 0;
      return;
    }
    if (done > 0) m_failuresInRow = 0;
    begin += done;
    if (lost) {
      // Broken in flight or rolled back: whether the rest took effect is unknown, so none
      // is sent again.
      Log(2, "TABLEWELL writer: batch broken (%s), %zu statements may not have run, from: "
             "%.1024s",
          error.c_str(), end - begin, pass[begin].c_str());
      m_failuresInRow += static_cast<unsigned>(end - begin);
      return;
    }
    Failed(error, pass[begin]);
    ++begin;  // the server stopped at it: the ones after it are still to run
  }
}

void Writer::Failed(const std::string& error, const std::string& sql) {
  ++m_failuresInRow;
  // A dead server fails every statement: the first few are told, then one in a thousand.
  if (m_failuresInRow <= 10 || m_failuresInRow % 1000 == 0) {
    Log(2, "TABLEWELL writer: statement failed (%s, %u in a row): %.1024s", error.c_str(),
        m_failuresInRow, sql.c_str());
  }
}

}  // namespace tablewell
