#include "platform/portgate/PortgateListener.h"

#include "platform/portgate/PortgateConnRegistry.h"
#include "platform/portgate/PortgateConnection.h"
#include "platform/portgate/PortgateEngine.h"

namespace {
// Out of descriptors or a transient accept error: wait before trying again.
const auto kAcceptRetry = std::chrono::milliseconds(100);
const int kBacklog = 128;
thread_local IPortgateServer* tCallingServer = nullptr;
}  // namespace

PortgateCallScope::PortgateCallScope(IPortgateServer* server) : prev_(tCallingServer) {
  tCallingServer = server;
}

PortgateCallScope::~PortgateCallScope() { tCallingServer = prev_; }

IPortgateServer* PortgateCallScope::Current() { return tCallingServer; }

PortgateListener::PortgateListener(PortgateEngine& engine, IPortgateServer* server)
    : engine_(engine),
      strand_(asio::make_strand(engine.io())),
      acceptor_(strand_),
      retry_(strand_),
      server_(server) {}

int PortgateListener::Listen(WORD port) {
  asio::error_code ec;
  asio::ip::tcp::endpoint ep(asio::ip::address_v4::any(), port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(kBacklog, ec);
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
    if (stopping_ || ec == asio::error::operation_aborted) {
      accepting_ = false;
      ended_.notify_all();
      return;  // an accepted socket closes with sock
    }
    if (!ec) {
      PORTGATE_CONN id = PortgateConnRegistry::Get().NextId();
      conn = std::make_shared<PortgateConnection>(shared_from_this(), std::move(sock), id);
      conns_.insert(conn);
      PortgateConnRegistry::Get().Add(id, conn);
    }
  }
  if (conn) conn->Start();
  if (!ec) {
    Accept();
    return;
  }
  retry_.expires_after(kAcceptRetry);
  retry_.async_wait([self = shared_from_this()](const asio::error_code& wec) {
    bool go;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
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

void PortgateListener::Stop() {
  std::set<std::shared_ptr<PortgateConnection>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    conns = conns_;
  }
  asio::post(strand_, [self = shared_from_this()] {
    asio::error_code ec;
    self->acceptor_.close(ec);
    self->retry_.cancel();
  });
  for (const auto& conn : conns) conn->Close();
  std::unique_lock<std::mutex> lock(mu_);
  ended_.wait(lock, [this] { return conns_.empty() && !accepting_; });
}

void PortgateListener::ConnectionEnded(const std::shared_ptr<PortgateConnection>& conn) {
  std::lock_guard<std::mutex> lock(mu_);
  conns_.erase(conn);
  ended_.notify_all();
}
