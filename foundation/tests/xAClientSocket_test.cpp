/*
 * Drives the asynchronous client socket against a loopback peer and judges it by the window
 * messages it delivers. PumpUntil pumps the client's messages into a Seen log through Seen::Add,
 * and the tests count messages there or look up the first of a kind. Connect, send and receive
 * results are checked this way, so after Open a test has to pump before it can expect anything in
 * the log.
 */
#include "foundation/xAClientSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/LoopbackPeer.h"

namespace {

struct Seen {
  std::vector<xWindowMessage> messages;
  // Static, because PumpMessages takes a plain function; the Seen object travels beside it as the
  // void pointer.
  static void Add(const xWindowMessage& m, void* self) { static_cast<Seen*>(self)->messages.push_back(m); }
  int Count(uint32_t message) const {
    int n = 0;
    for (const auto& m : messages) n += m.message == message;
    return n;
  }
  // The pointer leads into the vector, so it holds only until the next pump appends a message.
  const xWindowMessage* First(uint32_t message) const {
    for (const auto& m : messages)
      if (m.message == message) return &m;
    return nullptr;
  }
};

// Pumps the client's window until `done` holds or the time runs out.
template <class Pred>
bool PumpUntil(xAClientSocket& c, Seen& seen, Pred done, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    // The condition is tested before the deadline, so one that already holds succeeds without
    // pumping at all.
    if (std::chrono::steady_clock::now() > end) return false;
    c.PumpMessages(50, &Seen::Add, &seen);
  }
  return true;
}

TEST(xAClientSocket, BlocksQueuedBeforeTheConnectionAreSentInOrder) {
  LoopbackPeer peer;
  xAClientSocket c;
  Seen seen;
  ASSERT_TRUE(c.Send("first;", 6));
  ASSERT_TRUE(c.Send("second", 6));
  c.Open("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil(c, seen, [&] { return seen.Count(WM_ACLIENT_SENT) == 2; }));
  EXPECT_EQ(peer.Receive(12), "first;second");
  const xWindowMessage* connect = seen.First(WM_ACLIENT_CONNECT);
  ASSERT_NE(connect, nullptr);
  EXPECT_EQ(connect->wParam, 1u);
  EXPECT_EQ(connect->lParam, reinterpret_cast<intptr_t>(&c));
  // The connect message comes before any send result.
  EXPECT_EQ(seen.messages.front().message, uint32_t(WM_ACLIENT_CONNECT));
  for (const auto& m : seen.messages) {
    if (m.message == WM_ACLIENT_SENT) {
      EXPECT_EQ(m.wParam, 6u);
    }
  }

  peer.Send("reply");
  ASSERT_TRUE(PumpUntil(c, seen, [&] { return seen.Count(WM_ACLIENT_RECEIVED) >= 1; }));
  char buf[16];
  // A condition that is never true makes this a fixed wait of 100 ms, in which the rest of a reply
  // split over several receives can arrive.
  PumpUntil(c, seen, [&] { return false; }, 100);
  uint32_t n = c.ReadReceived(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "reply");
  c.Close();
}

TEST(xAClientSocket, ClosedPortGivesOneFailedConnectAndNoSendThread) {
  // The pause belongs to the class, not to this object, so the test ends by setting 5000 for the
  // tests after it.
  xClientSocket::SetRetryPauseMs(50);
  xAClientSocket c;
  Seen seen;
  c.Send("x", 1);
  c.Open("127.0.0.1", LoopbackPeer::ClosedPort());
  ASSERT_TRUE(PumpUntil(c, seen, [&] { return seen.Count(WM_ACLIENT_CONNECT) == 1; }));
  EXPECT_EQ(seen.First(WM_ACLIENT_CONNECT)->wParam, 0u);
  EXPECT_FALSE(c.GetLastErrorText().empty());
  // Pumps on for 200 ms after the failed connect, so that a late send result would be counted too.
  PumpUntil(c, seen, [&] { return false; }, 200);
  EXPECT_EQ(seen.Count(WM_ACLIENT_SENT), 0);
  xClientSocket::SetRetryPauseMs(5000);
}

TEST(xAClientSocket, FullQueueRefusesInsteadOfOverwriting) {
  xAClientSocket c;  // never opened: nothing drains the queue
  // Ten blocks fill the queue; the eleventh must be refused with the ten still waiting.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(c.Send("0123456789", 10)) << i;
  EXPECT_FALSE(c.Send("overflow", 8));
}

TEST(xAClientSocket, CloseReturnsWhileTheReceiveIsBlocked) {
  LoopbackPeer peer;
  xAClientSocket c;
  Seen seen;
  c.Open("127.0.0.1", peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil(c, seen, [&] { return seen.Count(WM_ACLIENT_CONNECT) == 1; }));
  auto t0 = std::chrono::steady_clock::now();
  c.Close();  // the receive blocks without a time-out
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// A Close that comes while the connect is still under way must not leave the receive thread
// blocked on the socket the connect makes afterwards.
TEST(xAClientSocket, CloseDuringTheConnectReturns) {
  xAClientSocket c;
  // Twenty rounds let Close meet the connect at different moments. The same client is opened again
  // each time, so Close must also leave it reusable.
  for (int i = 0; i < 20; ++i) {
    LoopbackPeer peer;  // a fresh accept queue each time: nothing is accepted
    c.Open("127.0.0.1", peer.Port());
    auto t0 = std::chrono::steady_clock::now();
    c.Close();
    ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << i;
  }
}

}  // namespace
