/*
 * Wraps a blocking IPv4 TCP socket: it connects by name or address with optional retries, sends
 * whole buffers, and receives with or without a time limit. m_socketLock covers storing, shutting
 * down and closing the descriptor, so another thread can end a receive that is blocked. Failures
 * are recorded as a code and a text under a separate lock, while the return values carry counts or
 * 0 and 1. Connect drops an earlier connection before it makes a new one.
 */
#include "foundation/xClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/xTextConvert.h"
#include "foundation/xTextUtils.h"

namespace {
// Shared by all sockets of the process, hence atomic. The ConnectRetry that takes a socket address
// gets its own pause instead.
std::atomic<int> g_retryPauseMs{5000};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

// Sockets need no process-wide start on this platform.
int xClientSocket::Startup() { return 0; }
void xClientSocket::Cleanup() {}

void xClientSocket::SetRetryPauseMs(int ms) { g_retryPauseMs = ms; }

// Takes the first IPv4 result, or gives an empty string when there is none.
std::wstring xClientSocket::ResolveHost(const std::wstring& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // getaddrinfo keeps no shared result, unlike the old resolver call.
  if (getaddrinfo(xW2A(name).c_str(), nullptr, &hints, &res) != 0 || !res) return L"";
  const auto* a = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  // The address is in network byte order, so b[0] is the first number of the dotted text.
  const auto* b = reinterpret_cast<const unsigned char*>(&a->sin_addr.s_addr);
  wchar_t text[32];
  swprintf(text, 32, L"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  freeaddrinfo(res);
  return text;
}

xClientSocket::xClientSocket() = default;

// Takes ownership of s and makes it blocking, because Send and Receive treat a would-block result
// as a failure. If the mode cannot be set, the socket is closed and the error kept.
xClientSocket::xClientSocket(SOCKET s) : m_socket(s) {
  int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    RecordError(errno);
    Close();
  }
}

xClientSocket::~xClientSocket() { Close(); }

void xClientSocket::RecordError(int code) {
  char buf[256];
  // This form of strerror_r may return a text outside buf, so msg is used, not buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  std::lock_guard<std::mutex> lock(m_errorLock);
  m_errorCode = code;
  m_errorText = code ? xA2W(msg) : L"";
}

// The error code stays; only the text is cleared.
void xClientSocket::ClearErrorText() {
  std::lock_guard<std::mutex> lock(m_errorLock);
  m_errorText.clear();
}

std::wstring xClientSocket::GetLastErrorText() const {
  std::lock_guard<std::mutex> lock(m_errorLock);
  return m_errorText;
}

int xClientSocket::GetLastErrorCode() const {
  std::lock_guard<std::mutex> lock(m_errorLock);
  return m_errorCode;
}

int xClientSocket::Connect(const std::wstring& host, int port) {
  Close();
  std::wstring address = xIsIPv4(host) ? host : ResolveHost(host);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  if (address.empty() || inet_pton(AF_INET, xW2A(address).c_str(), &sa.sin_addr) != 1) {
    RecordError(EHOSTUNREACH);
    return 0;
  }
  return Connect(reinterpret_cast<const sockaddr*>(&sa));
}

// The pause follows each failed try, the last included, so with 5000 ms a complete failure takes
// at least 15 seconds.
int xClientSocket::ConnectRetry(const std::wstring& host, int port) {
  for (int i = 0; i < 3; ++i) {
    if (Connect(host, port)) return 1;
    SleepMs(g_retryPauseMs);
  }
  return 0;
}

int xClientSocket::Connect(const sockaddr* address) {
  Close();
  const SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s == INVALID_SOCKET) {
    RecordError(errno);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_socketLock);
    // Stored before connecting, so Shutdown from another thread can reach a connect still in
    // progress.
    m_socket = s;
  }
  if (connect(s, address, sizeof(sockaddr_in)) != 0) {
    // Recorded before Close, whose system calls may change errno.
    RecordError(errno);
    Close();
    return 0;
  }
  return 1;
}

int xClientSocket::ConnectRetry(const sockaddr* address, int count, int pauseMs) {
  for (int i = 0; i < count; ++i) {
    if (Connect(address)) return 1;
    SleepMs(pauseMs);
  }
  return 0;
}

void xClientSocket::Close() {
  std::lock_guard<std::mutex> lock(m_socketLock);
  // The exchange hands the descriptor to one caller, so it is not closed twice.
  const SOCKET s = m_socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) {
    // shutdown first so that a receive blocked on another thread returns.
    shutdown(s, SHUT_RDWR);
    close(s);
  }
}

void xClientSocket::Shutdown() {
  std::lock_guard<std::mutex> lock(m_socketLock);
  const SOCKET s = m_socket;
  if (s != INVALID_SOCKET) shutdown(s, SHUT_RDWR);
}

// Repeats until all bytes are out, as send may take only part. A result below length means a
// failure after that many bytes.
int xClientSocket::Send(const char* data, int length) {
  ClearErrorText();
  int sent = 0;
  while (sent < length) {
    // With MSG_NOSIGNAL a broken connection gives EPIPE instead of a signal that would end the
    // process.
    ssize_t n = send(m_socket, data + sent, size_t(length - sent), MSG_NOSIGNAL);
    if (n <= 0) {
      RecordError(n < 0 ? errno : EPIPE);
      return sent;
    }
    sent += int(n);
  }
  return length;
}

int xClientSocket::SendInt32(int value) {
  uint32_t v = htonl(uint32_t(value));
  return Send(reinterpret_cast<const char*>(&v), 4);
}

// Sends UTF-16 units in host byte order, without a length or terminator, and returns bytes.
// U+1F600 becomes 0xF600 after the subtraction and goes out as D83D DE00.
int xClientSocket::SendWString(const std::wstring& text) {
  std::u16string units;
  for (wchar_t c : text) {
    uint32_t cp = uint32_t(c);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(char16_t(0xD800 + (cp >> 10)));
      units.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(char16_t(cp));
    }
  }
  return Send(reinterpret_cast<const char*>(units.data()), int(units.size() * 2));
}

bool xClientSocket::SendStream(const std::string& stream, std::string& text) {
  text = stream;
  return Send(text.data(), int(text.size())) == int(text.size());
}

// Zero or a negative value is ignored and the earlier limit stays.
int xClientSocket::SetRecvTimeOut(int ms) {
  if (ms > 0) m_recvTimeOut = ms;
  return 1;
}

int xClientSocket::WaitReadable(int ms, bool withExceptions) {
  pollfd p{m_socket, short(POLLIN | (withExceptions ? POLLPRI : 0)), 0};
  int r;
  // An interrupted poll starts again with the full time.
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    RecordError(errno);
    return -1;
  }
  if (r == 0) return 0;
  // A hang-up or error also makes the socket readable: recv then tells which.
  return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

int xClientSocket::Receive(char* buffer, int size, bool* timedOut) {
  if (m_recvTimeOut > 0) return Receive(buffer, size, m_recvTimeOut, timedOut);
  ClearErrorText();
  ssize_t n = recv(m_socket, buffer, size_t(size), 0);
  if (n > 0) return int(n);
  // Code 0 stands for a peer that closed in the normal way, and leaves the text empty.
  RecordError(n < 0 ? errno : 0);
  return int(n);
}

// A result of 0 can mean a timeout, a failed wait or a closed peer; timedOut is set for the first
// alone.
int xClientSocket::Receive(char* buffer, int size, int ms, bool* timedOut) {
  if (timedOut) *timedOut = false;
  int w = WaitReadable(ms, true);
  if (w <= 0) {
    if (w == 0 && timedOut) *timedOut = true;
    return 0;
  }
  ClearErrorText();
  ssize_t n = recv(m_socket, buffer, size_t(size), 0);
  if (n > 0) return int(n);
  RecordError(n < 0 ? errno : 0);
  return int(n);
}

// Collects the four bytes across several receives, such as 3 and then 1. It returns fewer when the
// peer closes or the wait fails, and -1 when recv fails.
int xClientSocket::ReceiveInt32Bytes(char* buffer) {
  int got = 0;
  while (got < 4) {
    if (m_recvTimeOut > 0) {
      int w = WaitReadable(m_recvTimeOut, false);
      if (w < 0) break;
      // A timeout does not end the call, so a half-received value is not abandoned.
      if (w == 0) continue;
    }
    ssize_t n = recv(m_socket, buffer + got, size_t(4 - got), 0);
    if (n <= 0) {
      RecordError(n < 0 ? errno : 0);
      return n < 0 ? int(n) : got;
    }
    got += int(n);
  }
  return got;
}

int xClientSocket::ReceiveInt32() {
  char b[4];
  // A peer that sends -1 gives the same result as a failure.
  if (ReceiveInt32Bytes(b) != 4) return -1;
  uint32_t v;
  memcpy(&v, b, 4);
  return int(ntohl(v));
}
