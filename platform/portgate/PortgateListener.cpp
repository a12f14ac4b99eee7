/*
 * Accepts connections on one port for one server object, keeps them within the port's bounds and
 * ends them together. A finished accept starts the next one, or a timed retry after an error,
 * while the accepted sockets live on contexts that the engine gives out in turn. Flags, counts,
 * the connection set and the list of waiting connections are shared between threads under mu_.
 * StartAccepting needs a Listen that succeeded; Stop then waits on ended_ until the connections,
 * the accept chain and the entered calls are gone.
 */
#include "platform/portgate/PortgateListener.h"

#include <algorithm>

#include "platform/portgate/PortgateConnRegistry.h"
#include "platform/portgate/PortgateConnection.h"
#include "platform/portgate/PortgateEngine.h"
#include "platform/portgate/PortgateLog.h"

namespace {
// Out of descriptors or a transient accept error: wait before trying again.
const auto kAcceptRetry = std::chrono::milliseconds(100);
const int kBacklog = 128;
thread_local IPortgateServer* tCallingServer = nullptr;
// Also the indexes into logged_.
enum Bound { kBoundConnections, kBoundPerAddr, kBoundBuffered };

uint32_t PeerAddr(const asio::ip::tcp::socket& sock) {
  asio::error_code ec;
  const auto ep = sock.remote_endpoint(ec);
  return !ec && ep.address().is_v4() ? ep.address().to_v4().to_uint() : 0;
}
}  // namespace

// Scopes may nest on a thread: the destructor puts the earlier server back, so they must end in
// reverse order.
PortgateCallScope::PortgateCallScope(IPortgateServer* server) : prev_(tCallingServer) {
  tCallingServer = server;
}

PortgateCallScope::~PortgateCallScope() { tCallingServer = prev_; }

IPortgateServer* PortgateCallScope::Current() { return tCallingServer; }

PortgateListener::PortgateListener(PortgateEngine& engine, IPortgateServer* server,
                                   const PortgateServLimits& limits)
    : engine_(engine),
      strand_(asio::make_strand(engine.io())),
      acceptor_(strand_),
      retry_(strand_),
      server_(server),
      limits_(limits) {}

int PortgateListener::Listen(WORD port) {
  asio::error_code ec;
  asio::ip::tcp::endpoint ep(asio::ip::address_v4::any(), port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(kBacklog, ec);
  // Read back from the socket, because port 0 lets the system choose one.
  if (!ec) port_ = acceptor_.local_endpoint(ec).port();
  if (ec) {
    asio::error_code ignored;
    acceptor_.close(ignored);
    return 1;
  }
  return 0;
}

void PortgateListener::StartAccepting() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set before the post, so that a Stop arriving ahead of the first Accept still waits for the
    // chain to end.
    accepting_ = true;
  }
  asio::post(strand_, [self = shared_from_this()] { self->Accept(); });
}

void PortgateListener::Accept() {
  acceptor_.async_accept(asio::make_strand(engine_.NextIo()),
                         [self = shared_from_this()](const asio::error_code& ec, asio::ip::tcp::socket sock) {
                           self->OnAccept(ec, std::move(sock));
                         });
}

void PortgateListener::OnAccept(const asio::error_code& ec, asio::ip::tcp::socket sock) {
  std::shared_ptr<PortgateConnection> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the same lock as the insert below, so no connection joins conns_ after Stop
    // has copied it.
    if (stopping_ || ec == asio::error::operation_aborted) {
      accepting_ = false;
      ended_.notify_all();
      return;  // an accepted socket closes with sock
    }
    if (!ec && AdmitLocked(PeerAddr(sock))) {
      PORTGATE_CONN id = PortgateConnRegistry::Get().NextId();
      conn = std::make_shared<PortgateConnection>(shared_from_this(), std::move(sock), id);
      conns_.insert(conn);
      ++perAddr_[conn->PeerAddr()];
      PortgateConnRegistry::Get().Add(id, conn);
    }
  }
  // Started outside the lock: mu_ is not recursive, and ConnectionEnded, Reserve and Release take
  // it.
  if (conn) conn->Start();  // a refused socket closes with sock
  if (!ec) {
    Accept();
    return;
  }
  // accepting_ stays true during the pause, so Stop also waits for this timer's handler.
  retry_.expires_after(kAcceptRetry);
  retry_.async_wait([self = shared_from_this()](const asio::error_code& wec) {
    bool go;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      // The flag is needed beside the error: a timer that had already expired when Stop cancelled
      // it reports no error.
      go = !wec && !self->stopping_;
      if (!go) {
        self->accepting_ = false;
        self->ended_.notify_all();
      }
    }
    if (go) self->Accept();
  });
}

bool PortgateListener::IsStopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

bool PortgateListener::AdmitLocked(uint32_t addr) {
  // The new connection is not counted yet, hence >=: with a limit of 2, the third is refused at
  // size 2.
  if (conns_.size() >= limits_.nMaxConnections) {
    LogOnce(kBoundConnections, "connections");
    return false;
  }
  auto it = perAddr_.find(addr);
  if (it != perAddr_.end() && it->second >= limits_.nMaxConnectionsPerAddr) {
    LogOnce(kBoundPerAddr, "connections from one address");
    return false;
  }
  return true;
}

void PortgateListener::LogOnce(int bound, const char* what) {
  // Callers hold mu_, which guards logged_; the user's log function therefore runs under it and
  // must not call back into this listener.
  if (logged_[bound]) return;
  logged_[bound] = true;
  const uint64_t limit = bound == kBoundConnections ? limits_.nMaxConnections
                         : bound == kBoundPerAddr   ? limits_.nMaxConnectionsPerAddr
                                                    : limits_.nMaxBufferedBytes;
  PortgateLog(2, "portgate: port %u reached its bound of %s (%llu): %s", port_, what,
              static_cast<unsigned long long>(limit),
              bound == kBoundBuffered ? "connections wait for room" : "new connections refused");
}

bool PortgateListener::Reserve(size_t bytes, const std::shared_ptr<PortgateConnection>& conn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (buffered_ + bytes <= limits_.nMaxBufferedBytes) {
    buffered_ += bytes;
    return true;
  }
  // Queued under the lock that saw no room, so a Release in between cannot be missed. Nothing is
  // reserved: with a bound of 100 and 80 held, a request for 30 leaves 80.
  waiting_.push_back(conn);
  LogOnce(kBoundBuffered, "buffered bytes");
  return false;
}

void PortgateListener::Release(size_t bytes) {
  std::vector<std::weak_ptr<PortgateConnection>> waiting;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The clamp keeps the unsigned count from wrapping below zero.
    buffered_ -= std::min<uint64_t>(bytes, buffered_);
    if (bytes == 0) return;
    // Taken out of the list before the calls, since a connection that still finds no room queues
    // itself again through Reserve.
    waiting.swap(waiting_);
  }
  for (const auto& weak : waiting)
    if (auto conn = weak.lock()) conn->ResumeRead();
}

bool PortgateListener::EnterCall() {
  std::lock_guard<std::mutex> lock(mu_);
  // Test and count share one lock, so Stop either turns the call away or waits for its LeaveCall.
  if (stopping_) return false;
  ++calls_;
  return true;
}

void PortgateListener::LeaveCall() {
  std::lock_guard<std::mutex> lock(mu_);
  --calls_;
  ended_.notify_all();
}

void PortgateListener::Stop() {
  std::set<std::shared_ptr<PortgateConnection>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    conns = conns_;
  }
  // The acceptor and the timer are used on the strand, so they are closed there and not on the
  // calling thread.
  asio::post(strand_, [self = shared_from_this()] {
    asio::error_code ec;
    self->acceptor_.close(ec);
    self->retry_.cancel();
  });
  for (const auto& conn : conns) conn->Close();
  std::unique_lock<std::mutex> lock(mu_);
  // Handlers on the I/O threads clear accepting_, so the engine must still be running here.
  ended_.wait(lock, [this] { return conns_.empty() && !accepting_ && calls_ == 0; });
}

void PortgateListener::ForgetConnections() {
  // Declared before the lock, so the connections are released after mu_ is unlocked.
  std::set<std::shared_ptr<PortgateConnection>> conns;
  std::lock_guard<std::mutex> lock(mu_);
  conns.swap(conns_);
  perAddr_.clear();
  waiting_.clear();
}

void PortgateListener::ConnectionEnded(const std::shared_ptr<PortgateConnection>& conn) {
  std::lock_guard<std::mutex> lock(mu_);
  // A connection no longer in the set changes no count, so a repeated call is harmless to
  // perAddr_.
  if (conns_.erase(conn)) {
    auto it = perAddr_.find(conn->PeerAddr());
    // An entry that falls to zero is removed, or the map would grow with each new peer address.
    if (it != perAddr_.end() && --it->second == 0) perAddr_.erase(it);
  }
  ended_.notify_all();
}
