/*
 * Plays the server side of a TCP test with one connection at a time. The constructor listens,
 * Accept stores the connection in m_conn, and Send and Receive work on it, so Accept must succeed
 * first. Call CloseConnection before accepting again, because Accept overwrites m_conn.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int BoundSocket(int* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // The port was left at 0, so the system picked a free one; this reads it back.
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}
}  // namespace

LoopbackPeer::LoopbackPeer() {
  m_listen = BoundSocket(&m_port);
  listen(m_listen, 8);
}

LoopbackPeer::~LoopbackPeer() {
  CloseConnection();
  close(m_listen);
}

bool LoopbackPeer::Accept(int timeoutMs) {
  pollfd p{m_listen, POLLIN, 0};
  // Bounds the wait, since accept alone would block until someone connects.
  if (poll(&p, 1, timeoutMs) != 1) return false;
  m_conn = accept(m_listen, nullptr, nullptr);
  return m_conn >= 0;
}

bool LoopbackPeer::Send(const std::string& bytes) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that ends the
  // test program.
  return send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

std::string LoopbackPeer::Receive(size_t n, int timeoutMs) {
  std::string out;
  while (out.size() < n) {
    pollfd p{m_conn, POLLIN, 0};
    // The timeout starts anew for each piece that arrives.
    if (poll(&p, 1, timeoutMs) != 1) break;
    char buf[65536];
    // Asks for no more than is still missing, so later bytes stay in the socket for the next
    // Receive.
    ssize_t got = recv(m_conn, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, size_t(got));
  }
  return out;
}

void LoopbackPeer::CloseConnection() {
  if (m_conn >= 0) close(m_conn);
  m_conn = -1;
}

int LoopbackPeer::ClosedPort() {
  int port = 0;
  int s = BoundSocket(&port);
  close(s);  // bound, never listened: connects are refused
  return port;
}
