/*
 * Tests stopping a server under load, from inside one of its callbacks, and before a second start.
 * The fixture starts the server for each test and stops it again in TearDown, also where the test
 * has already done so.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/portgate/tests/support/PortgateTestPeer.h"

namespace {

using PortgateStop = PortgateFixture;

TEST_F(PortgateStop, StopWhileManyClientsSendWaitsForCallbacksAndEndsConnections) {
  server.onMessage = [](PortgateMessage* msg) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // a callback in flight
    PORTGATE_SendResponse(msg, 14, 0, msg->pData, msg->nDataLen);
  };
  std::atomic<bool> stop{false};
  std::atomic<int> closedSeen{0};
  std::vector<std::thread> clients;
  // Payloads run from 0 to 150 bytes, and each client sends its next message only after a full
  // reply.
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&, t] {
      TestClient c(port);
      while (!stop) {
        // A reply shorter than the 48-byte header means that the connection ended.
        if (!c.Send(EncodeMessage(0x44, 13, std::string(t * 10, 'x'))) ||
            c.RecvMessage().size() < 48) {
          ++closedSeen;
          return;
        }
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return server.messages >= 500; }, 10000));
  ASSERT_EQ(0, PORTGATE_StopServ(&server));
  EXPECT_EQ(0, server.inCall.load());
  const int after = server.messages;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(after, server.messages.load());  // no callback once StopServ has returned
  stop = true;
  for (auto& t : clients) t.join();
  // Clients that left through the stop flag are not counted, so 16 proves that the server closed
  // each connection.
  EXPECT_EQ(16, closedSeen.load());
  EXPECT_EQ(0, PORTGATE_GetServPort(&server));
  TestClient late(port);
  EXPECT_FALSE(late.connected());
}

TEST_F(PortgateStop, StopFromInsideACallbackIsRefused) {
  std::atomic<int> ret{-1};
  server.onMessage = [&](PortgateMessage* msg) {
    // StopServ waits for running callbacks, so from here it would wait for itself.
    ret = PORTGATE_StopServ(&server);
    PORTGATE_SendResponse(msg, 14, 0, nullptr, 0);
  };
  TestClient c(port);
  ASSERT_TRUE(c.Send(EncodeMessage(0x44, 13, "")));
  EXPECT_EQ(48u, c.RecvMessage().size());
  EXPECT_NE(0, ret.load());
  EXPECT_NE(0, PORTGATE_GetServPort(&server));
}

TEST_F(PortgateStop, ServerCanBeStartedAgainAfterStop) {
  ASSERT_EQ(0, PORTGATE_StopServ(&server));
  ASSERT_EQ(0, PORTGATE_StartServ(0, &server, 0));
  // Starting on port 0 picks a free port again, so the fixture's port field no longer applies.
  TestClient c(PORTGATE_GetServPort(&server));
  ASSERT_TRUE(c.Send(EncodeMessage(0x44, 13, "again")));
  Bytes r = c.RecvMessage();
  EXPECT_EQ("again", std::string(r.begin() + 48, r.end()));
}

}  // namespace
