#include "platform/tablewell/TwWriter.h"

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

void Writer::Run() {
  for (;;) {
    std::string sql;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_ready.wait(lock, [this] { return m_closing || !m_queue.empty(); });
      if (m_queue.empty()) break;
      sql = std::move(m_queue.front());
      m_queue.pop_front();
    }
    RunOne(sql);
  }
  m_lease.Release();
  m_leasePool.reset();
}

void Writer::RunOne(const std::string& sql) {
  std::string error;
  std::shared_ptr<Pool> pool = m_pool();
  if (pool != m_leasePool) {
    m_lease.Release();
    m_leasePool = pool;
  }
  bool ok = false;
  if (pool == nullptr) {
    error = "no database pool";
  } else {
    if (m_lease && !pool->Working()) m_lease.Release();
    if (!m_lease) m_lease = pool->Acquire(&error);
    if (m_lease) {
      MYSQL_RES* result = nullptr;
      ok = m_lease->Execute(sql.c_str(), &result, &error);
      if (result != nullptr) mysql_free_result(result);
    }
  }
  if (ok) {
    m_failuresInRow = 0;
    return;
  }
  ++m_failuresInRow;
  // A dead server fails every statement: the first few are told, then one in a thousand.
  if (m_failuresInRow <= 10 || m_failuresInRow % 1000 == 0) {
    Log(2, "TABLEWELL writer: statement failed (%s, %u in a row): %.1024s", error.c_str(),
        m_failuresInRow, sql.c_str());
  }
}

}  // namespace tablewell
