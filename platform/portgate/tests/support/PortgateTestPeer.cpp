/*
 * Implements both ends of the portgate tests: a blocking client that builds and reads raw
 * messages, and a server object whose callbacks record what arrives and then run a hook or a
 * default answer. Messages are encoded byte by byte, independently of the library's own header
 * code. Callbacks run on other threads, so the counters are atomic and the last connection and
 * HTTP texts are guarded by mu.
 */
#include "platform/portgate/tests/support/PortgateTestPeer.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>

// Multi-byte fields are little-endian: extra at 2, subtype at 6, length at 8. Bytes from 12 on
// stay zero.
Bytes EncodeHeader(BYTE type, WORD subType, DWORD length, BYTE result, WORD extra, BYTE mark,
                   BYTE version) {
  Bytes b(48, 0);
  b[0] = mark;
  b[1] = version;
  b[2] = extra & 0xFF;
  b[3] = extra >> 8;
  b[4] = result;
  b[5] = type;
  b[6] = subType & 0xFF;
  b[7] = subType >> 8;
  for (int i = 0; i < 4; ++i) b[8 + i] = (length >> (8 * i)) & 0xFF;
  return b;
}

Bytes EncodeMessage(BYTE type, WORD subType, const std::string& payload, WORD extra) {
  // The length field counts the header too: a payload of "again" gives 53.
  Bytes b = EncodeHeader(type, subType, 48 + payload.size(), 0, extra);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

DWORD ReadLE(const Bytes& b, size_t off, int n) {
  DWORD v = 0;
  for (int i = 0; i < n; ++i) v |= DWORD(b.at(off + i)) << (8 * i);
  return v;
}

TestClient::TestClient(WORD port, uint32_t from) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (from != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    // After a failed bind fd_ is -1, so the connect below fails as well and connected() reports
    // false.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) Close();
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) Close();
  int one = 1;
  if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

TestClient::~TestClient() { Close(); }

void TestClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool TestClient::Send(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would kill
    // the test process.
    ssize_t n = send(fd_, p, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    len -= n;
  }
  return true;
}

Bytes TestClient::Recv(size_t n) {
  Bytes out;
  BYTE buf[65536];
  while (out.size() < n) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) break;
    // Asks for no more than is still missing, so bytes of a following message stay in the socket.
    ssize_t got = recv(fd_, buf, std::min(sizeof(buf), n - out.size()), 0);
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

Bytes TestClient::RecvMessage() {
  Bytes head = Recv(48);
  if (head.size() < 48) return head;
  Bytes rest = Recv(ReadLE(head, 8, 4) - 48);
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

std::string TestClient::RecvHttp() {
  std::string text;
  while (text.find("\r\n\r\n") == std::string::npos) {
    // Reads single bytes so that nothing of the body is consumed before its length is known.
    Bytes b = Recv(1);
    if (b.empty()) return text;
    text.push_back(static_cast<char>(b[0]));
  }
  size_t len = 0;
  const char* cl = strcasestr(text.c_str(), "Content-Length:");
  // 15 is the length of "Content-Length:", and strtoul skips the space after it. Without this
  // header the body counts as empty.
  if (cl) len = strtoul(cl + 15, nullptr, 10);
  Bytes body = Recv(len);
  return text + std::string(body.begin(), body.end());
}

bool TestClient::WaitClosed(int ms) {
  char buf[4096];
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0) return false;
    // Data still arriving is discarded, and each chunk restarts the wait. A reset counts as
    // closed, just like an orderly end.
    ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return true;
  }
}

void TestServer::DoCustomCommand(PortgateMessage* msg) {
  // Raised before anything else and lowered last, so that zero means no callback is running.
  ++inCall;
  ++messages;
  {
    std::lock_guard<std::mutex> lock(mu);
    lastConn = msg->hConn;
  }
  if (onMessage) {
    onMessage(msg);
  } else {
    const BYTE* head = reinterpret_cast<const BYTE*>(msg->pHead);
    // Takes the subtype from the raw header; 13 is answered with 14.
    WORD sub = head[6] | head[7] << 8;
    PORTGATE_SendResponse(msg, sub + 1, 0, msg->pData, msg->nDataLen);
  }
  --inCall;
}

void TestServer::HandleManageDown(intptr_t param1, intptr_t param2) {
  ++inCall;
  if (onManageDown) onManageDown(param1, param2);
  --inCall;
}

int TestServer::DoHttpCommand(PortgateRequest* req, intptr_t, intptr_t) {
  ++inCall;
  {
    std::lock_guard<std::mutex> lock(mu);
    httpTexts.push_back(req->pszReq);
    lastConn = req->hConn;
  }
  // The hook runs after mu is released, so it may lock mu itself.
  int ret = onHttp ? onHttp(req) : 0;
  --inCall;
  return ret;
}

void SendHttpOk(PORTGATE_CONN conn, const std::string& body) {
  std::string text = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body;
  PORTGATE_SendData(text.data(), text.size(), conn);
}

bool WaitUntil(const std::function<bool()>& cond, int ms) {
  // Counts sleeps, not clock time. With ms = 4 the condition is tested at 0, 2 and 4 before giving
  // up.
  for (int waited = 0; !cond(); waited += 2) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
