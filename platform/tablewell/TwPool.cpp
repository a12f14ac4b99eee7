/*
 * Hands out connections under one mutex: Acquire takes the idle one that came back last or counts
 * a new one, and the Lease returns it through GiveBack when it ends. m_total counts the idle
 * connections plus those out on lease, so a path that drops one has to lower it. Connecting and
 * closing happen outside the lock, so a slow server does not hold up other callers. After Stop the
 * pool can be started again; Close is final.
 */
#include "platform/tablewell/TwPool.h"

#include <chrono>

#include "platform/tablewell/TwLog.h"
#include "platform/tablewell/tablewell.h"

namespace tablewell {

namespace {
constexpr auto kWaitForConnection = std::chrono::seconds(30);
}

// The lease held so far has to go back first. A member-wise move would overwrite m_pool and
// destroy the old connection without GiveBack, and m_total would count it for good.
Lease& Lease::operator=(Lease&& other) {
  if (this != &other) {
    Release();
    m_pool = std::move(other.m_pool);
    m_conn = std::move(other.m_conn);
  }
  return *this;
}

void Lease::Release() {
  if (m_conn != nullptr) m_pool->GiveBack(std::move(m_conn));
  m_pool.reset();
}

int Pool::Start(int initial, int maximum, int connectTimeoutSec) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return TW_ERR_CLOSED;
    m_address.connectTimeoutSec = connectTimeoutSec > 0 ? connectTimeoutSec : 4;
    m_maximum = maximum > 0 ? maximum : 1;
    if (initial < 1) initial = 1;
    if (initial > m_maximum) initial = m_maximum;
    m_started = true;
    // The first connections are made below; count them now so the maximum holds.
    while (static_cast<int>(m_idle.size()) < initial && m_total < m_maximum) {
      m_idle.push_back(std::make_unique<Connection>(m_address));
      ++m_total;
    }
  }
  std::vector<Connection*> fresh;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& c : m_idle)
      if (!c->IsConnected()) fresh.push_back(c.get());
  }
  for (Connection* c : fresh) {
    std::string error;
    if (!c->Connect(&error)) {
      Log(2, "TABLEWELL_StartWork: cannot connect to %s: %s", m_address.Describe().c_str(),
          error.c_str());
      // One failed connect undoes the whole start: the idle connections are dropped and waiters in
      // Acquire wake to find the pool not working.
      Stop();
      return TW_ERR_CONNECT;
    }
  }
  Log(1, "TABLEWELL_StartWork: %s, %d of at most %d connections", m_address.Describe().c_str(),
      initial, m_maximum);
  return TW_OK;
}

void Pool::Stop() {
  std::vector<std::unique_ptr<Connection>> drop;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = false;
    // Only idle connections leave the count. With 3 made and 1 of them on lease, m_total goes from
    // 3 to 1, and GiveBack takes off the last if it returns while the pool is stopped.
    m_total -= static_cast<int>(m_idle.size());
    drop.swap(m_idle);
  }
  m_freed.notify_all();
}

void Pool::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  Stop();
}

Lease Pool::Acquire(std::string* error) {
  std::unique_ptr<Connection> conn;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Stopping and closing end the wait as well, so a waiter fails promptly instead of sitting out
    // the 30 seconds.
    auto usable = [this] {
      return m_closed || !m_started || !m_idle.empty() || m_total < m_maximum;
    };
    if (!m_freed.wait_for(lock, kWaitForConnection, usable)) {
      *error = "no free connection in " + m_address.Describe();
      return Lease();
    }
    if (m_closed || !m_started) {
      *error = "pool " + m_address.Describe() + " is not working";
      return Lease();
    }
    if (!m_idle.empty()) {
      conn = std::move(m_idle.back());
      m_idle.pop_back();
    } else {
      conn = std::make_unique<Connection>(m_address);
      ++m_total;
    }
  }
  // Connecting happens outside the lock; Execute connects a fresh one on first use.
  return Lease(shared_from_this(), std::move(conn));
}

bool Pool::Working() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_started && !m_closed;
}

void Pool::GiveBack(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed || !m_started) {
      --m_total;
    } else {
      m_idle.push_back(std::move(conn));
    }
  }
  m_freed.notify_one();
  // A connection dropped here is closed by its destructor outside the lock.
}

}  // namespace tablewell
