// One listening port and the connections accepted on it, for one server object.
#pragma once

#include <asio.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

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
  PortgateListener(PortgateEngine& engine, IPortgateServer* server,
                   const PortgateServLimits& limits);
  PortgateListener(const PortgateListener&) = delete;
  PortgateListener& operator=(const PortgateListener&) = delete;

  // Binds and listens; 0 on success.
  int Listen(WORD port);
  void StartAccepting();
  // Closes the port and every connection, and waits until all have ended.
  void Stop();

  WORD port() const { return port_; }
  IPortgateServer* server() const { return server_; }
  const PortgateServLimits& limits() const { return limits_; }
  bool IsStopping();
  void ConnectionEnded(const std::shared_ptr<PortgateConnection>& conn);
  // At exit with the engine halted: lets go of the connections, which hold the listener.
  void ForgetConnections();

  // Room for more bytes of unfinished frames within the bound of all connections. Without
  // room the connection is told to read on (ResumeRead) once another has let go of some.
  bool Reserve(size_t bytes, const std::shared_ptr<PortgateConnection>& conn);
  void Release(size_t bytes);

  // A call into the server outside any connection; false once the listener stops. Stop
  // waits for the calls that have entered.
  bool EnterCall();
  void LeaveCall();

 private:
  void Accept();
  void OnAccept(const asio::error_code& ec, asio::ip::tcp::socket sock);
  // Under mu_: whether one more connection from the address stays within the bounds.
  bool AdmitLocked(uint32_t addr);
  // The first time a bound is met; one line per bound.
  void LogOnce(int bound, const char* what);

  PortgateEngine& engine_;
  asio::strand<asio::io_context::executor_type> strand_;  // serialises the acceptor
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  IPortgateServer* const server_;
  const PortgateServLimits limits_;
  WORD port_ = 0;

  std::mutex mu_;
  std::condition_variable ended_;
  bool stopping_ = false;
  bool accepting_ = false;  // an accept or its retry is pending
  std::set<std::shared_ptr<PortgateConnection>> conns_;
  std::unordered_map<uint32_t, uint32_t> perAddr_;  // open connections by peer address
  uint64_t buffered_ = 0;
  std::vector<std::weak_ptr<PortgateConnection>> waiting_;  // for buffer room
  int calls_ = 0;
  bool logged_[3] = {};
};
