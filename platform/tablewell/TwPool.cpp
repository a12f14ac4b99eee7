#include "platform/tablewell/TwPool.h"

#include <chrono>

#include "platform/tablewell/TwLog.h"
#include "platform/tablewell/tablewell.h"

namespace tablewell {

namespace {
constexpr auto kWaitForConnection = std::chrono::seconds(30);
}

Lease& Lease::operator=(Lease&& other) {
  if (this != &other) {
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

void Lease::Release() {
  if (conn_ != nullptr) pool_->GiveBack(std::move(conn_));
  pool_.reset();
}

int Pool::Start(int initial, int maximum, int connectTimeoutSec) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return TW_ERR_CLOSED;
    address_.connectTimeoutSec = connectTimeoutSec > 0 ? connectTimeoutSec : 4;
    maximum_ = maximum > 0 ? maximum : 1;
    if (initial < 1) initial = 1;
    if (initial > maximum_) initial = maximum_;
    started_ = true;
    // The first connections are made below; count them now so the maximum holds.
    while (static_cast<int>(idle_.size()) < initial && total_ < maximum_) {
      idle_.push_back(std::make_unique<Connection>(address_));
      ++total_;
    }
  }
  std::vector<Connection*> fresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : idle_)
      if (!c->IsConnected()) fresh.push_back(c.get());
  }
  for (Connection* c : fresh) {
    std::string error;
    if (!c->Connect(&error)) {
      Log(2, "TABLEWELL_StartWork: cannot connect to %s: %s", address_.Describe().c_str(),
          error.c_str());
      Stop();
      return TW_ERR_CONNECT;
    }
  }
  Log(1, "TABLEWELL_StartWork: %s, %d of at most %d connections", address_.Describe().c_str(),
      initial, maximum_);
  return TW_OK;
}

void Pool::Stop() {
  std::vector<std::unique_ptr<Connection>> drop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    total_ -= static_cast<int>(idle_.size());
    drop.swap(idle_);
  }
  freed_.notify_all();
}

void Pool::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  Stop();
}

Lease Pool::Acquire(std::string* error) {
  std::unique_ptr<Connection> conn;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto usable = [this] { return closed_ || !started_ || !idle_.empty() || total_ < maximum_; };
    if (!freed_.wait_for(lock, kWaitForConnection, usable)) {
      *error = "no free connection in " + address_.Describe();
      return Lease();
    }
    if (closed_ || !started_) {
      *error = "pool " + address_.Describe() + " is not working";
      return Lease();
    }
    if (!idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
    } else {
      conn = std::make_unique<Connection>(address_);
      ++total_;
    }
  }
  // Connecting happens outside the lock; Execute connects a fresh one on first use.
  return Lease(shared_from_this(), std::move(conn));
}

bool Pool::Working() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && !closed_;
}

void Pool::GiveBack(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !started_) {
      --total_;
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  freed_.notify_one();
  // A connection dropped here is closed by its destructor outside the lock.
}

}  // namespace tablewell
