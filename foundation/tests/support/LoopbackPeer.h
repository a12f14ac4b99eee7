// A listening socket on 127.0.0.1 with a free port, for the TCP client tests.
#pragma once

#include <string>

class LoopbackPeer {
 public:
  LoopbackPeer();
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int Port() const { return m_port; }
  // Accepts one connection (waits at most timeoutMs); true when one came.
  bool Accept(int timeoutMs = 5000);
  bool Send(const std::string& bytes);
  // Reads exactly n bytes or until the peer closes or timeoutMs passes.
  std::string Receive(size_t n, int timeoutMs = 5000);
  void CloseConnection();

  // A port on which nothing listens.
  static int ClosedPort();

 private:
  int m_listen = -1;
  int m_conn = -1;
  int m_port = 0;
};
