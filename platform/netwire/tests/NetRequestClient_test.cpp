/*
 * Runs the request client against real loopback sockets and compares what crosses the wire with
 * bytes built here by hand. A peer thread records the request and plays back scripted reply
 * chunks, while the test thread makes the call and then checks return value, result code, payload
 * and length. The recorded request may be read only after the peer thread has been joined. Failure
 * cases also measure time, to tell an immediate refusal from a wait that ran out.
 */
#include "platform/netwire/NetRequestClient.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<BYTE>;

// Shifting gives the low byte first whatever the host's byte order: 0x1234 in two bytes becomes 34
// 12.
void PutLE(Bytes* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

// Builds the 48 header bytes by hand, apart from the code under test.
Bytes EncodeHeader(BYTE mark, BYTE version, BYTE result, BYTE type, WORD subType, DWORD length,
                   const std::string& session = "", WORD extra = 0) {
  // The fields fall at offsets 0 mark, 1 version, 2 extra, 4 result, 5 type, 6 subtype, 8 length,
  // 12 session and 44 for four zero bytes, 48 in all.
  Bytes b;
  b.push_back(mark);
  b.push_back(version);
  PutLE(&b, extra, 2);
  b.push_back(result);
  b.push_back(type);
  PutLE(&b, subType, 2);
  PutLE(&b, length, 4);
  for (size_t i = 0; i < 32; ++i) b.push_back(i < session.size() ? session[i] : 0);
  PutLE(&b, 0, 4);
  return b;
}

// The length field counts the header too, so a payload of abc announces 51.
Bytes Reply(BYTE result, BYTE type, WORD subType, const std::string& payload) {
  Bytes b = EncodeHeader('#', 8, result, type, subType, 48 + payload.size());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The end is clipped to the size but the start is not, so from must not exceed it.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + from, b.begin() + std::min(to, b.size()));
}

// A one-connection peer on loopback: reads one request (as its header announces), then
// writes the scripted chunks with pauses so that each arrives as its own receive. With
// hold it then keeps the line open until the client closes it.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Bytes> chunks, bool hold = false)
      : chunks_(std::move(chunks)), hold_(hold) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    EXPECT_EQ(0, listen(listen_, 4));
    socklen_t len = sizeof(addr);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket already listens: a client may connect before the thread
    // reaches accept, and the connection simply queues.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    // Wakes a thread still blocked in accept when no client ever came. The descriptor is closed
    // only after the join, so the thread can't touch a reused number.
    shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  WORD port() const { return port_; }
  // Joining first makes the thread's writes visible and final. With hold set this returns only
  // once the client has closed its end.
  const Bytes& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve() {
    int c = accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    int one = 1;
    // Without this the kernel may hold back a small chunk and merge it with the next one, which
    // would undo the scripted split.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    BYTE buf[4096];
    // Starts as the bare header size and becomes the announced total, 51 for a three-byte body.
    size_t want = 48;
    while (request_.size() < want) {
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request_.insert(request_.end(), buf, buf + n);
      DWORD total;
      memcpy(&total, request_.data() + 8, 4);
      if (request_.size() >= 12) want = total;
    }
    for (const Bytes& chunk : chunks_) {
      send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Discards input until recv reports the client's close or an error.
    while (hold_ && recv(c, buf, sizeof(buf), 0) > 0) {
    }
    close(c);
  }

  std::vector<Bytes> chunks_;
  bool hold_;
  int listen_ = -1;
  WORD port_ = 0;
  Bytes request_;
  std::thread thread_;
};

// The outputs start with values that a finished call should not leave, so an output that was never
// written fails the checks. The destructor owns the payload, except for the marker address 1,
// which was never allocated.
struct Exchange {
  int ret = -1;
  BYTE result = 0xEE;
  BYTE* payload = reinterpret_cast<BYTE*>(1);
  DWORD len = 0xEEEE;
  ~Exchange() {
    if (payload != reinterpret_cast<BYTE*>(1)) delete[] payload;
  }
  std::string Text() const { return std::string(reinterpret_cast<char*>(payload), len); }
};

// Sends subtype 13 and expects 14, which is why the good replies in these tests carry type 0x44
// and subtype 14.
void Request(Exchange* x, WORD port, const char* session = "sess", const std::string& body = "") {
  x->ret = SendTcpRequest(session, 0x44, 13, reinterpret_cast<const BYTE*>(body.data()),
                          body.size(), 14, &x->result, &x->payload, &x->len, "127.0.0.1", port);
}

TEST(NetRequestClient, EmptyRequestIsExactlyTheHeaderAndHeaderOnlyReplySucceeds) {
  ScriptedPeer peer({Reply(0, 0x44, 14, "")});
  Exchange x;
  Request(&x, peer.port());
  EXPECT_EQ(0, x.ret);
  EXPECT_EQ(0, x.result);
  // An empty payload still arrives as an allocated array, which sets it apart from the null
  // pointer of a failure.
  ASSERT_NE(nullptr, x.payload);
  EXPECT_EQ(0u, x.len);
  EXPECT_EQ(EncodeHeader('#', 8, 0, 0x44, 13, 48, "sess"), peer.request());
}

TEST(NetRequestClient, LongSessionFillsTheFieldAndStaysTerminated) {
  ScriptedPeer peer({Reply(0, 0x44, 14, "")});
  Exchange x;
  // Eight characters too long for the 32-byte field: bytes 12 to 43 hold S, and byte 44 must
  // remain 0 to end the text.
  const std::string session(40, 'S');
  Request(&x, peer.port(), session.c_str(), "xyz");
  EXPECT_EQ(0, x.ret);
  Bytes expect = EncodeHeader('#', 8, 0, 0x44, 13, 51, session.substr(0, 32));
  expect.insert(expect.end(), {'x', 'y', 'z'});
  const Bytes& got = peer.request();
  EXPECT_EQ(expect, got);
  EXPECT_EQ(0, got[44]);
}

TEST(NetRequestClient, ReplyInPiecesIsJoined) {
  // The reply is 68 bytes, 48 of header and 20 of payload. Cutting at 55 and 60 delivers the
  // header with 7 payload bytes, then 5, then 8.
  const Bytes r = Reply(GPS_ERR_SVR_BUSY, 0x44, 14, "0123456789abcdefghij");
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
  } cases[] = {
      {"three chunks", {Slice(r, 0, 55), Slice(r, 55, 60), Slice(r, 60, r.size())}},
      {"header split at byte 20", {Slice(r, 0, 20), Slice(r, 20, r.size())}},
      {"header split at byte 47", {Slice(r, 0, 47), Slice(r, 47, 49), Slice(r, 49, r.size())}},
      {"bytes past the announced length", {r, Bytes{'!', '!'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.chunks);
    Exchange x;
    Request(&x, peer.port());
    EXPECT_EQ(0, x.ret);
    // The peer's result code is passed through separately, while the return value tells only that
    // the exchange worked.
    EXPECT_EQ(GPS_ERR_SVR_BUSY, x.result);
    EXPECT_EQ("0123456789abcdefghij", x.Text());
  }
}

TEST(NetRequestClient, BadRepliesFailWithClearedOutputs) {
  Bytes shortPayload = Reply(0, 0x44, 14, "abc");
  // Leaves 50 bytes under a header that announces 51.
  shortPayload.resize(shortPayload.size() - 1);  // then the peer closes
  struct Case {
    const char* name;
    Bytes reply;
    bool hold;  // a client that waited for more would hang until its 30 s time-out
  } cases[] = {
      {"other subtype", Reply(0, 0x44, 15, ""), true},
      {"other type", Reply(0, 0x45, 14, ""), true},
      {"wrong mark", EncodeHeader('$', 8, 0, 0x44, 14, 48), true},
      {"wrong version", EncodeHeader('#', 7, 0, 0x44, 14, 48), true},
      {"length below 48", EncodeHeader('#', 8, 0, 0x44, 14, 47), true},
      {"length above the cap", EncodeHeader('#', 8, 0, 0x44, 14, NET_MSG_MAX_LENGTH + 1), true},
      {"length near 4 GiB", EncodeHeader('#', 8, 0, 0x44, 14, 0xFFFFFFF0u), true},
      {"closed before the payload ends", shortPayload, false},
      {"closed inside the header", Slice(shortPayload, 0, 30), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where hold is set the peer never closes first, so the client has to refuse on the header
    // alone to finish within the five seconds below.
    ScriptedPeer peer({c.reply}, c.hold);
    Exchange x;
    auto start = std::chrono::steady_clock::now();
    Request(&x, peer.port());
    EXPECT_EQ(1, x.ret);
    EXPECT_EQ(nullptr, x.payload);
    EXPECT_EQ(0u, x.len);
    EXPECT_EQ(0, x.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(NetRequestClient, UnresolvableHostFailsWithoutConnecting) {
  Exchange x;
  x.ret = SendTcpRequest("s", 0x44, 13, nullptr, 0, 14, &x.result, &x.payload, &x.len,
                         "no-such-host.invalid", 6609);
  EXPECT_EQ(1, x.ret);
  EXPECT_EQ(nullptr, x.payload);
  EXPECT_EQ(0u, x.len);
  // Preset to a number that looks valid, to show that a failed connect overwrites it.
  SOCKET s = 123;
  EXPECT_EQ(1, ConnectWithTimeout(&s, "", 6609, 100));
  EXPECT_EQ(INVALID_SOCKET, s);
}

TEST(NetRequestClient, SilentPeerTimesOut) {
  ScriptedPeer peer({}, true);
  SOCKET s;
  ASSERT_EQ(0, ConnectWithTimeout(&s, "127.0.0.1", peer.port(), 1000));
  Exchange x;
  auto start = std::chrono::steady_clock::now();
  // The last argument limits the wait for the reply to 200 ms; the lower bound below allows 10 ms
  // for timer rounding.
  x.ret = NetSendAndRecv(s, "s", 0x44, 13, nullptr, 0, 14, &x.result, &x.payload, &x.len, 1000, 200);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(1, x.ret);
  EXPECT_EQ(nullptr, x.payload);
  EXPECT_GE(elapsed, std::chrono::milliseconds(190));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  // The exchange leaves the socket open for its caller. It has to be closed before the peer is
  // destroyed, because the holding thread ends only on that close and the destructor joins it.
  EXPECT_EQ(0, CloseSocket(s));
  EXPECT_EQ(1, CloseSocket(INVALID_SOCKET));
}

TEST(NetRequestClient, RefusedConnectFails) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 borrows a free port number, which the close below gives up again.
  bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);  // nothing listens there now
  Exchange x;
  Request(&x, ntohs(addr.sin_port));
  EXPECT_EQ(1, x.ret);
  EXPECT_EQ(nullptr, x.payload);
}

TEST(NetRequestClient, UdpRequestAndReply) {
  SOCKET server;
  // Bound before the thread starts, so a request that arrives early waits in the socket's queue.
  ASSERT_EQ(0, CreateBoundUdpSocket(&server, 0));
  sockaddr_in addr{};
  socklen_t alen = sizeof(addr);
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &alen);
  Bytes seen;
  std::thread t([&] {
    BYTE buf[2048];
    sockaddr_in from;
    int n = RecvFromWithTimeout(server, buf, sizeof(buf), &from, 5000);
    if (n <= 0) return;
    seen.assign(buf, buf + n);
    Bytes r = Reply(0, 0x10, 2, "pong");
    SendTo(server, r.data(), r.size(), &from);
  });
  BYTE* payload = nullptr;
  DWORD len = 0;
  EXPECT_EQ(0, SendUdpRequest("u", 0x10, 1, 0x1234, reinterpret_cast<const BYTE*>("ping"), 4, 2,
                              &payload, &len, "127.0.0.1", ntohs(addr.sin_port)));
  // The thread writes seen, so it must have ended before the comparison below reads it.
  t.join();
  EXPECT_EQ("pong", std::string(reinterpret_cast<char*>(payload), len));
  delete[] payload;
  // The length is 52, the header plus four bytes of ping, and the extra value travels in bytes 2
  // and 3.
  Bytes expect = EncodeHeader('#', 8, 0, 0x10, 1, 52, "u", 0x1234);
  expect.insert(expect.end(), {'p', 'i', 'n', 'g'});
  EXPECT_EQ(expect, seen);
  // A request that does not fit one datagram is refused before anything is sent.
  std::string big(NET_UDP_MAX_DATAGRAM, 'x');
  // The payload is 1460 - 47 = 1413 bytes, and with the 48-byte header that makes 1461, one more
  // than the limit.
  EXPECT_EQ(1, SendUdpRequest("u", 0x10, 1, 0, reinterpret_cast<const BYTE*>(big.data()),
                              big.size() - 47, 2, &payload, &len, "127.0.0.1", ntohs(addr.sin_port)));
  // The pointer still held the freed array before the call, so the refusal must have cleared it.
  EXPECT_EQ(nullptr, payload);
  close(server);
}

}  // namespace
