#include "platform/tablewell/TwWriter.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "platform/tablewell/TwLog.h"
#include "platform/tablewell/tablewell.h"

namespace tablewell {

Writer::Writer(std::function<std::shared_ptr<Pool>()> pool, size_t queueLimit)
    : pool_(std::move(pool)), limit_(queueLimit) {
  worker_ = std::thread([this] { Run(); });
}

Writer::~Writer() { Close(); }

int Writer::Push(const char* sql) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return TW_ERR_CLOSED;
    if (queue_.size() >= limit_) {
      if (!fullReported_) {
        Log(2, "TABLEWELL_WriteLog: queue full (%zu statements), statement refused", limit_);
        fullReported_ = true;
      }
      return TW_ERR_QUEUE_FULL;
    }
    fullReported_ = false;
    queue_.emplace_back(sql);
  }
  ready_.notify_one();
  return TW_OK;
}

void Writer::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  ready_.notify_one();
  if (worker_.joinable()) worker_.join();
}

namespace {

constexpr size_t kMaxBatchStatements = 500;
constexpr size_t kMaxBatchBytes = 1 << 20;

// A statement that yields exactly one result and holds no ';' of its own can share a
// multi-statement text; a CALL may yield several results and goes alone.
bool IsBatchable(const std::string& sql) {
  if (sql.find(';') != std::string::npos) return false;
  size_t i = sql.find_first_not_of(" \t\r\n(");
  if (i == std::string::npos) return false;
  auto startsWith = [&](const char* word) {
    const size_t n = strlen(word);
    return sql.size() >= i + n && strncasecmp(sql.c_str() + i, word, n) == 0 &&
           (sql.size() == i + n || !isalnum(static_cast<unsigned char>(sql[i + n])));
  };
  return !startsWith("call") && !startsWith("exec") && !startsWith("execute");
}

}  // namespace

void Writer::Run() {
  std::vector<std::string> pass;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) break;
      size_t bytes = 0;
      while (!queue_.empty() && pass.size() < kMaxBatchStatements && bytes < kMaxBatchBytes) {
        bytes += queue_.front().size();
        pass.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    RunPass(pass);
    pass.clear();
  }
  lease_.Release();
  leasePool_.reset();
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
  std::shared_ptr<Pool> pool = pool_();
  if (pool != leasePool_) {
    lease_.Release();
    leasePool_ = pool;
  }
  if (pool == nullptr) {
    *error = "no database pool";
    return nullptr;
  }
  if (lease_ && !pool->Working()) lease_.Release();
  if (!lease_) lease_ = pool->Acquire(error);
  return lease_ ? lease_.operator->() : nullptr;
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
    failuresInRow_ = 0;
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
      failuresInRow_ = 0;
      return;
    }
    if (done > 0) failuresInRow_ = 0;
    begin += done;
    if (lost) {
      // Broken in flight or rolled back: whether the rest took effect is unknown, so none
      // is sent again.
      Log(2, "TABLEWELL writer: batch broken (%s), %zu statements may not have run, from: "
             "%.1024s",
          error.c_str(), end - begin, pass[begin].c_str());
      failuresInRow_ += static_cast<unsigned>(end - begin);
      return;
    }
    Failed(error, pass[begin]);
    ++begin;  // the server stopped at it: the ones after it are still to run
  }
}

void Writer::Failed(const std::string& error, const std::string& sql) {
  ++failuresInRow_;
  // A dead server fails every statement: the first few are told, then one in a thousand.
  if (failuresInRow_ <= 10 || failuresInRow_ % 1000 == 0) {
    Log(2, "TABLEWELL writer: statement failed (%s, %u in a row): %.1024s", error.c_str(),
        failuresInRow_, sql.c_str());
  }
}

}  // namespace tablewell
