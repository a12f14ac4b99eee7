/*
 * Runs the blocking client socket over loopback against a peer in the same process. Tests that
 * exchange data connect first, let the peer accept, and then compare return values and the bytes
 * on the wire. Others cover name lookup, retries on a closed port, and a shutdown from a second
 * thread while the first one receives.
 */
#include "foundation/xClientSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/LoopbackPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

TEST(xClientSocket, SendInt32PutsNetworkOrderOnTheWire) {
  LoopbackPeer peer;
  xClientSocket c;
  ASSERT_EQ(c.Connect(L"127.0.0.1", peer.Port()), 1);
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(c.SendInt32(258), 4);
  // 258 is 1 * 256 + 2. The explicit length is needed because the text begins with zero bytes.
  EXPECT_EQ(peer.Receive(4), std::string("\x00\x00\x01\x02", 4));
  // Two bytes for each character, low byte first, so two characters make 4 bytes whatever the size
  // of wchar_t.
  EXPECT_EQ(c.SendWString(L"A\x00e9"), 4);
  EXPECT_EQ(peer.Receive(4), std::string("A\x00\xe9\x00", 4));
  EXPECT_EQ(c.Send("hello", 5), 5);
  EXPECT_EQ(peer.Receive(5), "hello");
}

TEST(xClientSocket, ConnectByNameResolves) {
  LoopbackPeer peer;
  xClientSocket c;
  EXPECT_EQ(xClientSocket::ResolveHost(L"localhost"), L"127.0.0.1");
  EXPECT_EQ(c.Connect(L"localhost", peer.Port()), 1);
  // The .invalid domain is reserved and never resolves; a failed lookup gives an empty string.
  EXPECT_EQ(xClientSocket::ResolveHost(L"no-such-host.invalid"), L"");
}

TEST(xClientSocket, ReceiveTimeOutAndPeerClose) {
  LoopbackPeer peer;
  xClientSocket c;
  ASSERT_EQ(c.Connect(L"127.0.0.1", peer.Port()), 1);
  ASSERT_TRUE(peer.Accept());
  c.SetRecvTimeOut(300);
  c.SetRecvTimeOut(0);  // keeps 300
  EXPECT_EQ(c.GetRecvTimeOut(), 300);
  char buf[16];
  bool timedOut = false;
  auto t0 = Clock::now();
  EXPECT_EQ(c.Receive(buf, sizeof buf, &timedOut), 0);
  EXPECT_TRUE(timedOut);
  // 20 ms below the time-out, as slack for timer rounding.
  EXPECT_GE(MsSince(t0), 280);

  peer.Send("ab");
  EXPECT_EQ(c.Receive(buf, sizeof buf, &timedOut), 2);
  EXPECT_FALSE(timedOut);
  peer.CloseConnection();
  // A closed connection returns 0 just as a time-out does; only timedOut tells them apart.
  EXPECT_EQ(c.Receive(buf, sizeof buf, 1000, &timedOut), 0);
  EXPECT_FALSE(timedOut);
}

TEST(xClientSocket, ReceiveInt32) {
  LoopbackPeer peer;
  xClientSocket c;
  ASSERT_EQ(c.Connect(L"127.0.0.1", peer.Port()), 1);
  ASSERT_TRUE(peer.Accept());
  // Shorter than the sender's pause of 250 ms, so ReceiveInt32 must keep the two bytes it has and
  // wait on through time-outs until 01 02 completes 258.
  c.SetRecvTimeOut(100);
  std::thread sender([&] {
    peer.Send(std::string("\x00\x00", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // two empty receive slices pass
    peer.Send(std::string("\x01\x02", 2));
    peer.Send(std::string("\x00\x01", 2));
    peer.CloseConnection();
  });
  EXPECT_EQ(c.ReceiveInt32(), 258);
  sender.join();
  EXPECT_EQ(c.ReceiveInt32(), -1);  // closed after 2 bytes
}

TEST(xClientSocket, ConnectRetryMakesThreeAttemptsOnAClosedPort) {
  xClientSocket::SetRetryPauseMs(100);
  xClientSocket c;
  auto t0 = Clock::now();
  EXPECT_EQ(c.ConnectRetry(L"127.0.0.1", LoopbackPeer::ClosedPort()), 0);
  // Asks for three pauses of 100 ms with a little slack; the two between three attempts would give
  // only 200.
  EXPECT_GE(MsSince(t0), 290);
  EXPECT_NE(c.GetLastErrorCode(), 0);
  EXPECT_FALSE(c.GetLastErrorText().empty());
  EXPECT_EQ(c.GetSocket(), INVALID_SOCKET);
  xClientSocket::SetRetryPauseMs(5000);
}

TEST(xClientSocket, CloseUnblocksAReceiveOnAnotherThread) {
  LoopbackPeer peer;
  xClientSocket c;
  ASSERT_EQ(c.Connect(L"127.0.0.1", peer.Port()), 1);
  ASSERT_TRUE(peer.Accept());
  std::thread closer([&] {
    // Gives the main thread time to enter Receive before the shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Shutdown();
  });
  char buf[4];
  bool timedOut = false;
  EXPECT_LE(c.Receive(buf, 4, &timedOut), 0);
  closer.join();
}

}  // namespace
