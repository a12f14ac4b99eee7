/*
 * Wraps POSIX IPv4 sockets in small helpers that create, configure, wait on, send through and read
 * from plain descriptors, with no state kept between calls. The creating functions return a
 * non-blocking socket, so the timed calls first wait in poll() and then do one transfer, repeating
 * when the socket turns out not to be ready. Host names are turned into an address by a blocking
 * lookup before such a wait starts. Addresses and ports stay in network byte order inside
 * sockaddr_in and are converted at the edges.
 */
#include "platform/netwire/NetSockUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// poll() takes a signed int and waits without limit on a negative value, so anything above
// 0x7FFFFFFF, such as 0xFFFFFFFF, becomes -1. Zero stays zero and only tests the current state.
int PollTimeout(DWORD ms) { return ms > 0x7FFFFFFFu ? -1 : static_cast<int>(ms); }

int SetIntOption(SOCKET s, int level, int name, int value) {
  return setsockopt(s, level, name, &value, sizeof(value)) == 0 ? 0 : 1;
}

// poll() instead of select(): descriptors above FD_SETSIZE must not overrun an fd_set.
int PollOne(SOCKET s, short events, DWORD ms, short* revents) {
  pollfd pfd{s, events, 0};
  int n;
  do {
    // A signal restarts the wait with the full time, so ms limits each poll and not the sum of
    // them.
    n = poll(&pfd, 1, PollTimeout(ms));
  } while (n < 0 && errno == EINTR);
  if (revents) *revents = n > 0 ? pfd.revents : 0;
  return n;
}

int CreateSocket(SOCKET* s, int type) {
  *s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  return *s == INVALID_SOCKET ? 1 : 0;
}

int BindAny(SOCKET s, WORD port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  return bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : 1;
}

// Returns 1 so that a creating function can close, clear the caller's descriptor and report
// failure in one statement.
int FailClose(SOCKET* s) {
  close(*s);
  *s = INVALID_SOCKET;
  return 1;
}

}  // namespace

bool NetStartup() { return signal(SIGPIPE, SIG_IGN) == SIG_ERR; }

void NetCleanup() {}

int ResolveHostIPv4(const char* name, in_addr* addr) {
  addr->s_addr = 0;
  if (!name || !*name) return 1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 1;
  *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return addr->s_addr == 0 ? 1 : 0;
}

int SetReuseAddr(SOCKET s) { return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }

int SetNonBlocking(SOCKET s) {
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : 1;
}

int SetBroadcast(SOCKET s) { return SetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1); }

int SetLinger(SOCKET s, bool on, int seconds) {
  // On with zero seconds makes close() drop unsent data and reset the connection instead of ending
  // it in the normal way.
  linger l{on ? 1 : 0, seconds};
  return setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0 ? 0 : 1;
}

int SetSendBufferSize(SOCKET s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }

int SetRecvBufferSize(SOCKET s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }

bool JoinMulticastGroup(SOCKET s, const char* group) {
  // The result is ignored: the return value reports only a bad group address or a failed join.
  SetIntOption(s, IPPROTO_IP, IP_MULTICAST_TTL, 10);
  ip_mreq req{};
  if (inet_pton(AF_INET, group, &req.imr_multiaddr) != 1) return true;
  req.imr_interface.s_addr = htonl(INADDR_ANY);
  return setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof(req)) != 0;
}

int CreateUdpSocket(SOCKET* s) {
  if (CreateSocket(s, SOCK_DGRAM)) return 1;
  if (SetReuseAddr(*s) || SetNonBlocking(*s)) return FailClose(s);
  return 0;
}

int CreateBoundUdpSocket(SOCKET* s, WORD port) {
  if (CreateSocket(s, SOCK_DGRAM)) return 1;
  if (SetNonBlocking(*s) || SetReuseAddr(*s) || BindAny(*s, port)) return FailClose(s);
  return 0;
}

int CreateListenSocket(SOCKET* s, WORD port) {
  if (CreateSocket(s, SOCK_STREAM)) return 1;
  // Reuse-address only helps when set before the bind.
  if (SetNonBlocking(*s) || SetReuseAddr(*s) || BindAny(*s, port) || listen(*s, 128) != 0)
    return FailClose(s);
  return 0;
}

SOCKET AcceptConnection(SOCKET listenSock, sockaddr_in* peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  SOCKET s = accept4(listenSock, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  SetReuseAddr(s);
  // On Linux an accepted socket doesn't inherit O_NONBLOCK from the listening one, so it is set
  // again here.
  SetNonBlocking(s);
  SetLinger(s, true, 0);
  if (peer) *peer = addr;
  return s;
}

int WaitSocket(SOCKET s, bool write, DWORD ms) {
  return PollOne(s, write ? POLLOUT : POLLIN, ms, nullptr);
}

int WaitSocketReadWrite(SOCKET s, DWORD ms, bool* readable, bool* writable) {
  short revents = 0;
  int n = PollOne(s, POLLIN | POLLOUT, ms, &revents);
  // An error or hang-up counts as both readable and writable, so that the caller tries its
  // transfer and gets the real error from it.
  const short failed = POLLERR | POLLHUP;
  if (readable) *readable = (revents & (POLLIN | failed)) != 0;
  if (writable) *writable = (revents & (POLLOUT | failed)) != 0;
  return n;
}

int SelectSockets(const SOCKET* sockets, int count, bool* ready, bool write, DWORD ms) {
  std::vector<pollfd> fds;
  // Maps each input index to its poll entry, or -1 when skipped. Sockets {5, 7, 5} give slots {0,
  // 1, -1}: the second 5 adds no entry and its ready flag stays false.
  std::vector<int> slot(count, -1);
  for (int i = 0; i < count; ++i) {
    ready[i] = false;
    if (sockets[i] == INVALID_SOCKET || fds.size() >= 64) continue;
    int found = -1;
    for (size_t j = 0; j < fds.size(); ++j)
      if (fds[j].fd == sockets[i]) found = static_cast<int>(j);
    if (found >= 0) continue;  // a duplicate is ignored
    slot[i] = static_cast<int>(fds.size());
    fds.push_back({sockets[i], static_cast<short>(write ? POLLOUT : POLLIN), 0});
  }
  // With nothing to watch it returns at once instead of sleeping for ms.
  if (fds.empty()) return 0;
  int n;
  do {
    n = poll(fds.data(), fds.size(), PollTimeout(ms));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  for (int i = 0; i < count; ++i)
    if (slot[i] >= 0) ready[i] = fds[slot[i]].revents != 0;
  return n;
}

// Only a result equal to len means that everything went out. With 600 of 1000 bytes sent, a
// time-out returns 600, but a send error returns 0. The time limit applies to each wait, so a slow
// peer that keeps reading can stretch the call well beyond ms.
int SendAll(SOCKET s, const void* data, int len, DWORD ms) {
  const char* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < len) {
    if (WaitSocket(s, true, ms) <= 0) return sent;
    ssize_t n = send(s, p + sent, len - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return 0;
    sent += static_cast<int>(n);
  }
  return sent;
}

int SendOnce(SOCKET s, const void* data, int len) {
  return static_cast<int>(send(s, data, len, MSG_NOSIGNAL));
}

int RecvOnce(SOCKET s, void* buf, int size) { return static_cast<int>(recv(s, buf, size, 0)); }

int RecvWithTimeout(SOCKET s, void* buf, int size, DWORD ms) {
  for (;;) {
    int ready = WaitSocket(s, false, ms);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    ssize_t n = recv(s, buf, size, 0);
    if (n > 0) return static_cast<int>(n);
    // Readiness can be gone by the time recv runs, so the wait starts again. A recv of 0 is the
    // peer's close and falls through to -1, which keeps 0 free for the time-out.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return -1;
  }
}

int SendTo(SOCKET s, const void* data, int len, const sockaddr_in* to) {
  return static_cast<int>(sendto(s, data, len, MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(to), sizeof(*to)));
}

int SendToWithTimeout(SOCKET s, const void* data, int len, const sockaddr_in* to, DWORD ms) {
  if (WaitSocket(s, true, ms) <= 0) return 0;
  return SendTo(s, data, len, to);
}

int RecvFrom(SOCKET s, void* buf, int size, sockaddr_in* from) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  ssize_t n = recvfrom(s, buf, size, 0, reinterpret_cast<sockaddr*>(&addr), &len);
  // Written on failure too, then as an all-zero address. A time-out in RecvFromWithTimeout returns
  // earlier and leaves it untouched.
  if (from) *from = addr;
  return static_cast<int>(n);
}

int RecvFromWithTimeout(SOCKET s, void* buf, int size, sockaddr_in* from, DWORD ms) {
  if (WaitSocket(s, false, ms) <= 0) return 0;
  return RecvFrom(s, buf, size, from);
}

namespace {
bool HostAddr(const char* host, WORD port, sockaddr_in* addr) {
  *addr = sockaddr_in{};
  addr->sin_family = AF_INET;
  addr->sin_port = htons(port);
  return ResolveHostIPv4(host, &addr->sin_addr) == 0;
}
}  // namespace

int SendToHost(SOCKET s, const void* data, int len, const char* host, WORD port) {
  sockaddr_in addr;
  if (!HostAddr(host, port, &addr)) return -1;
  return SendTo(s, data, len, &addr);
}

int SendToHostWithTimeout(SOCKET s, const void* data, int len, const char* host, WORD port,
                          DWORD ms) {
  sockaddr_in addr;
  // The name lookup is not covered by ms, which limits only the wait for writability.
  if (!HostAddr(host, port, &addr)) return -1;
  return SendToWithTimeout(s, data, len, &addr, ms);
}

int DisableUdpConnReset(SOCKET) {
  return errno == ECONNRESET || errno == ECONNREFUSED ? 0 : 1;
}

bool SockAddrEqual(const sockaddr_in* a, const sockaddr_in* b) {
  return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
}

bool SockAddrSameHost(const sockaddr_in* a, const sockaddr_in* b) {
  return a->sin_addr.s_addr == b->sin_addr.s_addr;
}

// The text must be a dotted address, since a host name fails inet_pton and never matches. The port
// is given in host order.
bool SockAddrMatches(const sockaddr_in* a, const char* text, WORD port) {
  in_addr addr{};
  return text && inet_pton(AF_INET, text, &addr) == 1 && a->sin_addr.s_addr == addr.s_addr &&
         ntohs(a->sin_port) == port;
}

bool IsIPv4Text(const char* text) {
  if (!text) return false;
  int parts = 0;
  const char* p = text;
  for (;;) {
    int digits = 0, value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      // Stopping at the fourth digit keeps value at 999 or less, so it can't overflow. It also
      // refuses 0001, while 001 passes as 1.
      if (++digits > 3) return false;
      ++p;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (*p == 0) return parts == 4;
    // A dot after the fourth part is refused here, which covers both 1.2.3.4. and 1.2.3.4.5.
    if (*p != '.' || parts == 4) return false;
    ++p;
  }
}
