// A pool of connections to one server, made on demand up to its maximum.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tablewell/TwConnection.h"

namespace tablewell {

class Pool;

// A connection taken from a pool; goes back when the lease ends.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
      : m_pool(std::move(pool)), m_conn(std::move(conn)) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&& other);
  ~Lease() { Release(); }

  explicit operator bool() const { return m_conn != nullptr; }
  Connection* operator->() const { return m_conn.get(); }
  void Release();

 private:
  std::shared_ptr<Pool> m_pool;
  std::unique_ptr<Connection> m_conn;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(ServerAddress address) : m_address(std::move(address)) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int Start(int initial, int maximum, int connectTimeoutSec);
  void Stop();  // drops idle connections; leases out stay valid until they end
  void Close();  // refuses every further lease

  // A connection, made when none is idle and the maximum allows; waits for one otherwise.
  Lease Acquire(std::string* error);
  void GiveBack(std::unique_ptr<Connection> conn);

  const ServerAddress& Address() const { return m_address; }
  bool Working();

 private:
  ServerAddress m_address;
  std::mutex m_mutex;
  std::condition_variable m_freed;
  std::vector<std::unique_ptr<Connection>> m_idle;
  int m_total = 0;
  int m_maximum = 0;
  bool m_started = false;
  bool m_closed = false;
};

}  // namespace tablewell
