// One listening port and the connections accepted on it, for one server object.
#pragma once

#include <asio.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "platform/portgate/IPortgateServer.h"

class PortgateConnection;
class PortgateEngine;

// Marks the thread as calling into a server object (or a processor of its connections),
// so that a stop of that server from inside the call is refused instead of waiting forever.
class PortgateCallScope {
 public:
  explicit PortgateCallScope(IPortgateServer* server);
  PortgateCallScope(const PortgateCallScope&) = delete;
  PortgateCallScope& operator=(const PortgateCallScope&) = delete;
  ~PortgateCallScope();
  static IPortgateServer* Current();

 private:
  IPortgateServer* prev_;
};

class PortgateListener : public std::enable_shared_from_this<PortgateListener> {
 public:
  PortgateListener(PortgateEngine& engine, IPortgateServer* server);
  PortgateListener(const PortgateListener&) = delete;
  PortgateListener& operator=(const PortgateListener&) = delete;

  // Binds and listens; 0 on success.
  int Listen(WORD port);
  void StartAccepting();
  // Closes the port and every connection, and waits until all have ended.
  void Stop();

  WORD port() const { return port_; }
  IPortgateServer* server() const { return server_; }
  bool IsStopping();
  void ConnectionEnded(const std::shared_ptr<PortgateConnection>& conn);

 private:
  void Accept();
  void OnAccept(const asio::error_code& ec, asio::ip::tcp::socket sock);

  PortgateEngine& engine_;
  asio::strand<asio::io_context::executor_type> strand_;  // serialises the acceptor
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  IPortgateServer* const server_;
  WORD port_ = 0;

  std::mutex mu_;
  std::condition_variable ended_;
  bool stopping_ = false;
  bool accepting_ = false;  // an accept or its retry is pending
  std::set<std::shared_ptr<PortgateConnection>> conns_;
};
