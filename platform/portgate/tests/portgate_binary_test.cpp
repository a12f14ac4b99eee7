/*
 * Sends framed binary messages over real sockets and checks both the bytes that come back and what
 * the connection calls return. A test either sets server.onMessage or keeps the default, which
 * echoes the payload under subtype 14, then lets a TestClient send frames and read replies. In a
 * frame the type is at byte 5, the subtype at 6 and the length at 8, and that length includes the
 * 48-byte header. Callbacks run outside the test thread, so their results are read through atomics
 * or after the reply that follows them. The last test goes without the fixture because it checks
 * the order of initialising, starting and stopping.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/portgate/tests/support/PortgateTestPeer.h"

namespace {

using PortgateBinary = PortgateFixture;

TEST_F(PortgateBinary, HeaderOnlyMessageGetsAResponseBuiltByTheLibrary) {
  server.onMessage = [](PortgateMessage* msg) {
    PORTGATE_SendResponse(msg, 0x1001, 103, nullptr, 0);
  };
  TestClient c(port);
  Bytes req = EncodeHeader(0x45, 0x1001, 48, 0, 0xBEEF);
  // Bytes 12 to 43 are filled in the request but expected unfilled in the answer: the response
  // takes over the type and 0xBEEF, not these bytes.
  for (int i = 12; i < 44; ++i) req[i] = 'k';
  ASSERT_TRUE(c.Send(req));
  EXPECT_EQ(EncodeHeader(0x45, 0x1001, 48, 103, 0xBEEF), c.RecvMessage());
}

TEST_F(PortgateBinary, PayloadReachesTheServerWhole) {
  std::string seen;
  server.onMessage = [&](PortgateMessage* msg) {
    seen.assign(reinterpret_cast<const char*>(msg->pData), msg->nDataLen);
    const BYTE* h = reinterpret_cast<const BYTE*>(msg->pHead);
    EXPECT_EQ(3, h[5]);
    PORTGATE_SendResponse(msg, 6, 0, "ok", 2);
  };
  TestClient c(port);
  std::string payload(100000, 'p');
  // The message is 100048 bytes. The cuts at 5 and 45 both fall inside the 48-byte header, so the
  // last piece brings 3 header bytes and the whole payload.
  Bytes m = EncodeMessage(3, 5, payload);
  // Sent in pieces, the header itself split, to show the framing joins them.
  ASSERT_TRUE(c.Send(m.data(), 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(c.Send(m.data() + 5, 40));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(c.Send(m.data() + 45, m.size() - 45));
  Bytes reply = c.RecvMessage();
  ASSERT_EQ(50u, reply.size());
  EXPECT_EQ(6u, ReadLE(reply, 6, 2));
  EXPECT_EQ(50u, ReadLE(reply, 8, 4));
  // The callback fills seen before it sends the response, so once the reply is here the string is
  // complete.
  EXPECT_EQ(payload, seen);
}

TEST_F(PortgateBinary, PipelinedMessagesAreAnsweredInOrder) {
  TestClient c(port);
  Bytes all;
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    // Lengths and letters vary so that a swapped or shifted reply shows: i = 10 gives 300 times
    // 'k' followed by "10", 302 bytes in all.
    Bytes m = EncodeMessage(0x44, 13, std::string(i % 7 * 100, 'a' + i % 26) + std::to_string(i));
    all.insert(all.end(), m.begin(), m.end());
  }
  // All 200 requests go out before any reply is read, so the server has to split frames that
  // arrive joined.
  ASSERT_TRUE(c.Send(all));
  for (int i = 0; i < n; ++i) {
    Bytes r = c.RecvMessage();
    ASSERT_GE(r.size(), 48u) << i;
    EXPECT_EQ(14u, ReadLE(r, 6, 2));
    std::string payload(r.begin() + 48, r.end());
    ASSERT_EQ(std::string(i % 7 * 100, 'a' + i % 26) + std::to_string(i), payload) << i;
  }
  EXPECT_EQ(n, server.messages.load());
}

TEST_F(PortgateBinary, BadLengthClosesTheConnectionUnanswered) {
  struct {
    const char* name;
    DWORD length;
  } cases[] = {{"below 48", 47}, {"zero", 0}, {"above the cap", 4u * 1024 * 1024 + 1}, {"4 GiB", 0xFFFFFFFFu}};
  // Each length needs a connection of its own, since the bad header ends it. One good message per
  // case makes the 4 counted at the end, and its reply is 48 + 1 = 49 bytes.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestClient c(port);
    // A good message first: what came before the bad one is still answered.
    ASSERT_TRUE(c.Send(EncodeMessage(0x44, 13, "x")));
    ASSERT_TRUE(c.Send(EncodeHeader(0x44, 13, tc.length)));
    Bytes r = c.RecvMessage();
    EXPECT_EQ(49u, r.size());
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(4, server.messages.load());
}

// The first header settles that the connection is binary. A later header marked '$' is therefore
// an error that closes it, not a switch to HTTP.
TEST_F(PortgateBinary, LaterHeaderWithAnotherMarkClosesTheConnection) {
  TestClient c(port);
  ASSERT_TRUE(c.Send(EncodeMessage(0x44, 13, "")));
  ASSERT_TRUE(c.Send(EncodeHeader(0x44, 13, 48, 0, 0, '$')));
  EXPECT_EQ(48u, c.RecvMessage().size());
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(1, server.messages.load());
}

TEST_F(PortgateBinary, HandleOfAGoneConnectionFailsSafely) {
  server.onMessage = [](PortgateMessage*) {};
  PORTGATE_CONN conn;
  {
    TestClient c(port);
    conn = Announce(c);
    // 7 is neither answer of the check, so reading 0 afterwards proves that the call wrote the
    // value.
    DWORD broken = 7, count = 7;
    EXPECT_EQ(0, PORTGATE_CheckSockConn(conn, &broken));
    EXPECT_EQ(0u, broken);
    EXPECT_EQ(0, PORTGATE_GetSendIOCount(conn, &count));
  }
  DWORD broken = 0;
  // The return code is dropped on purpose: the handle may already be unknown, in which case the
  // call fails but still sets broken to 1.
  EXPECT_TRUE(WaitUntil([&] { return PORTGATE_CheckSockConn(conn, &broken), broken == 1; }));
  EXPECT_NE(0, PORTGATE_SendData("x", 1, conn));
  DWORD count = 5;
  EXPECT_NE(0, PORTGATE_GetSendIOCount(conn, &count));
  // The count is set to 0 even though the call failed, so a caller never reads its old 5.
  EXPECT_EQ(0u, count);
  EXPECT_NE(0, PORTGATE_RelateConnProc(conn, nullptr));
  EXPECT_NE(0, PORTGATE_CheckSockConn(0xDEADBEEF, &broken));
  EXPECT_EQ(1u, broken);
}

TEST_F(PortgateBinary, HeldHandleStaysAnswerableAfterThePeerHasGone) {
  std::atomic<PORTGATE_CONN> conn{0};
  server.onMessage = [&](PortgateMessage* msg) {
    conn = msg->hConn;
    // The count is 1 after the first AddRefConn, so it covers holders' references only, not the
    // library's own use of the connection.
    EXPECT_EQ(1, PORTGATE_AddRefConn(conn));
    PORTGATE_SendResponse(msg, 14, 0, nullptr, 0);
  };
  {
    TestClient c(port);
    ASSERT_TRUE(c.Send(EncodeMessage(0x44, 13, "")));
    EXPECT_EQ(48u, c.RecvMessage().size());
  }
  DWORD broken = 0;
  // Unlike a handle nobody holds, this one must answer with success and report the connection as
  // broken.
  EXPECT_TRUE(WaitUntil([&] { return PORTGATE_CheckSockConn(conn, &broken) == 0 && broken == 1; }));
  DWORD count = 5;
  EXPECT_EQ(0, PORTGATE_GetSendIOCount(conn, &count));
  EXPECT_EQ(0u, count);
  EXPECT_NE(0, PORTGATE_SendData("x", 1, conn));
  // Dropping the last reference brings the count to 0, and from then on the handle is unknown.
  EXPECT_EQ(0, PORTGATE_ReleaseConn(conn));
  EXPECT_NE(0, PORTGATE_CheckSockConn(conn, &broken));
}

TEST_F(PortgateBinary, SendsLeaveInOrderAndTheCountShowsThePending) {
  server.onMessage = [](PortgateMessage*) {};
  TestClient c(port);
  const PORTGATE_CONN conn = Announce(c);
  const int blocks = 64;
  const size_t blockLen = 256 * 1024;
  for (int i = 0; i < blocks; ++i) {
    std::string block(blockLen, static_cast<char>('A' + i % 26));
    // The block is destroyed at the end of each pass while its send may still be queued, so the
    // queue must not depend on the caller's buffer.
    ASSERT_EQ(0, PORTGATE_SendData(block.data(), block.size(), conn));
  }
  DWORD pending = 0;
  EXPECT_EQ(0, PORTGATE_GetSendIOCount(conn, &pending));
  EXPECT_GT(pending, 0u);  // 16 MiB cannot all be in the socket yet: the client reads nothing
  // The count is in sends, not bytes, so it cannot exceed the 64 calls made.
  EXPECT_LE(pending, static_cast<DWORD>(blocks));
  for (int i = 0; i < blocks; ++i) {
    Bytes b = c.Recv(blockLen);
    ASSERT_EQ(blockLen, b.size());
    ASSERT_EQ(Bytes(blockLen, 'A' + i % 26), b) << i;
  }
  // The client can hold the last byte slightly before the server has counted that send as written,
  // hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return PORTGATE_GetSendIOCount(conn, &pending), pending == 0; }));
}

TEST_F(PortgateBinary, QuietConnectionIsClosedAfterItsReceiveTimeOut) {
  server.onMessage = [&](PortgateMessage* msg) {
    PORTGATE_SetRecvTimeout(msg->hConn, 1);
    PORTGATE_SendResponse(msg, 14, 0, nullptr, 0);
  };
  TestClient c(port);
  ASSERT_TRUE(c.Send(EncodeMessage(0x44, 13, "")));
  EXPECT_EQ(48u, c.RecvMessage().size());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.WaitClosed(5000));
  auto took = std::chrono::steady_clock::now() - start;
  // The clock starts only after the reply has arrived, a little later than the server's last
  // traffic, so slightly under the full second is accepted.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST_F(PortgateBinary, BufferSendGoesAsOneDatagramAndIsFreed) {
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t alen = sizeof(addr);
  // The socket was bound to port 0, so the port the kernel chose must be read back before it can
  // serve as the destination.
  getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &alen);
  NETIO_BUFFER desc{};
  ASSERT_EQ(0, BUFYARD_GetNetIOBuffer(&desc));
  Bytes m = EncodeMessage(0x41, 0x23, std::string(8, '\x01'));
  memcpy(desc.pBuf, m.data(), m.size());
  desc.wLen = m.size();
  EXPECT_EQ(0, PORTGATE_SendIOBuffer(&desc, 0, &addr));
  EXPECT_EQ(nullptr, desc.pBuf);
  BYTE buf[2048];
  ssize_t n = recv(udp, buf, sizeof(buf), 0);
  // A failed recv returns -1; raising it to 0 gives an empty range instead of one that ends before
  // it starts. The buffer is far larger than the 56 bytes expected, so extra bytes would show.
  EXPECT_EQ(m, Bytes(buf, buf + std::max<ssize_t>(n, 0)));
  close(udp);
}

TEST(PortgateServ, StartAndStopRules) {
  TestServer a, b;
  EXPECT_NE(0, PORTGATE_StartServ(0, &a, 0));  // not initialised
  ASSERT_EQ(0, PORTGATE_Initialize());
  ASSERT_EQ(0, PORTGATE_StartServ(0, &a, 0));
  EXPECT_NE(0, PORTGATE_StartServ(0, &a, 0));  // one port per server object
  EXPECT_NE(0, PORTGATE_StartServ(PORTGATE_GetServPort(&a), &b, 0));  // port in use
  // A failed start leaves nothing behind: b has no port and can still be started further down.
  EXPECT_EQ(0, PORTGATE_GetServPort(&b));
  EXPECT_EQ(0, PORTGATE_StopServ(&a));
  EXPECT_NE(0, PORTGATE_StopServ(&a));
  EXPECT_EQ(0, PORTGATE_GetServPort(&a));
  ASSERT_EQ(0, PORTGATE_StartServ(0, &b, 0));
  EXPECT_EQ(0, PORTGATE_UnInitialize());  // stops b as well
  EXPECT_EQ(0, PORTGATE_GetServPort(&b));
  // The single Initialize has been matched already, so one more UnInitialize is refused.
  EXPECT_NE(0, PORTGATE_UnInitialize());
}

}  // namespace
