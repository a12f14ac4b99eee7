#include "platform/tablewell/TwWriter.h"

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

void Writer::Run() {
  for (;;) {
    std::string sql;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) break;
      sql = std::move(queue_.front());
      queue_.pop_front();
    }
    RunOne(sql);
  }
  lease_.Release();
  leasePool_.reset();
}

void Writer::RunOne(const std::string& sql) {
  std::string error;
  std::shared_ptr<Pool> pool = pool_();
  if (pool != leasePool_) {
    lease_.Release();
    leasePool_ = pool;
  }
  bool ok = false;
  if (pool == nullptr) {
    error = "no database pool";
  } else {
    if (lease_ && !pool->Working()) lease_.Release();
    if (!lease_) lease_ = pool->Acquire(&error);
    if (lease_) {
      MYSQL_RES* result = nullptr;
      ok = lease_->Execute(sql.c_str(), &result, &error);
      if (result != nullptr) mysql_free_result(result);
    }
  }
  if (ok) {
    failuresInRow_ = 0;
    return;
  }
  ++failuresInRow_;
  // A dead server fails every statement: the first few are told, then one in a thousand.
  if (failuresInRow_ <= 10 || failuresInRow_ % 1000 == 0) {
    Log(2, "TABLEWELL writer: statement failed (%s, %u in a row): %.1024s", error.c_str(),
        failuresInRow_, sql.c_str());
  }
}

}  // namespace tablewell
