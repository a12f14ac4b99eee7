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
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) = default;
  Lease& operator=(Lease&& other);
  ~Lease() { Release(); }

  explicit operator bool() const { return conn_ != nullptr; }
  Connection* operator->() const { return conn_.get(); }
  void Release();

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(ServerAddress address) : address_(std::move(address)) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int Start(int initial, int maximum, int connectTimeoutSec);
  void Stop();  // drops idle connections; leases out stay valid until they end
  void Close();  // refuses every further lease

  // A connection, made when none is idle and the maximum allows; waits for one otherwise.
  Lease Acquire(std::string* error);
  void GiveBack(std::unique_ptr<Connection> conn);

  const ServerAddress& Address() const { return address_; }
  bool Working();

 private:
  ServerAddress address_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int total_ = 0;
  int maximum_ = 0;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace tablewell
