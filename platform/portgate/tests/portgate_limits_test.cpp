// The bounds of a served port against real sockets: buffered bytes of unfinished frames,
// connections in all and per address, the HTTP header time-out, and the management call.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/portgate/tests/support/PortgateTestPeer.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Resident bytes of this process.
uint64_t ResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

std::vector<std::string> g_logLines;
std::mutex g_logMu;
void CaptureLog(int, const char* text) {
  std::lock_guard<std::mutex> lock(g_logMu);
  g_logLines.emplace_back(text);
}

class PortgateLimits : public ::testing::Test {
 protected:
  void Start(const PortgateServLimits& limits) {
    PORTGATE_SetLogFunc(CaptureLog);
    ASSERT_EQ(0, PORTGATE_Initialize());
    ASSERT_EQ(0, PORTGATE_StartServEx(0, &server, &limits));
    port = PORTGATE_GetServPort(&server);
    server.onHttp = [](PortgateRequest* req) {
      req->nMsgType = PORTGATE_MSG_TAKEN;
      SendHttpOk(req->hConn, "status");
      return 1;
    };
  }
  void TearDown() override {
    PORTGATE_StopServ(&server);
    PORTGATE_UnInitialize();
    PORTGATE_SetLogFunc(nullptr);
    std::lock_guard<std::mutex> lock(g_logMu);
    g_logLines.clear();
  }
  static size_t LogLines() {
    std::lock_guard<std::mutex> lock(g_logMu);
    return g_logLines.size();
  }
  // One echo round trip: the connection is served.
  static bool Served(TestClient& c) {
    return c.Send(EncodeMessage(0x44, 13, "ping")) && c.RecvMessage().size() == 52;
  }
  bool StatusAnswered() {
    TestClient c(port);
    return c.Send(std::string("GET /status HTTP/1.1\r\n\r\n")) &&
           c.RecvHttp().find("status") != std::string::npos;
  }
  TestServer server;
  WORD port = 0;
};

PortgateServLimits Limits(uint64_t buffered, uint32_t conns, uint32_t perAddr, uint32_t headerMs) {
  return PortgateServLimits{buffered, conns, perAddr, headerMs};
}

TEST_F(PortgateLimits, PartialFramesOfManyConnectionsStayWithinTheBufferedBound) {
  const uint64_t bound = 64 * kMiB;
  Start(Limits(bound, 1000, 1000, 60000));
  // 100 connections, each sending a 4 MiB message but the last byte of it.
  const size_t total = 4 * kMiB;
  Bytes frame = EncodeHeader(0x44, 13, total);
  frame.resize(total, 'x');
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<size_t> sent(100, 0);
  const uint64_t before = ResidentBytes();
  for (int i = 0; i < 100; ++i) {
    clients.push_back(std::make_unique<TestClient>(port));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_EQ(0, fcntl(clients.back()->fd(), F_SETFL, O_NONBLOCK));
  }
  // Sends up to the given length on the clients from first on until each is done or is
  // blocked because it is not read (no progress for a while).
  const auto sendUpTo = [&](size_t length, int first) {
    for (int quiet = 0; quiet < 50;) {
      bool progress = false;
      for (int i = first; i < 100; ++i) {
        if (sent[i] >= length) continue;
        const ssize_t n = send(clients[i]->fd(), frame.data() + sent[i], length - sent[i], MSG_NOSIGNAL);
        if (n > 0) {
          sent[i] += static_cast<size_t>(n);
          progress = true;
        }
      }
      quiet = progress ? 0 : quiet + 1;
      if (!progress) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  sendUpTo(total - 1, 0);
  ASSERT_TRUE(WaitUntil([] { return LogLines() == 1; }, 10000));  // the bound was met
  // The highest of a few looks while the server reads what the kernel still holds.
  uint64_t highest = 0;
  for (int i = 0; i < 20; ++i) {
    highest = std::max(highest, ResidentBytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const uint64_t grown = highest - before;
  RecordProperty("resident_growth_mib", std::to_string(grown / kMiB));
  EXPECT_LE(grown, bound + 32 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
  // Others are still served meanwhile: a new HTTP request and a binary message.
  EXPECT_TRUE(StatusAnswered());
  TestClient small(port);
  EXPECT_TRUE(Served(small));
  EXPECT_EQ(1, server.messages);  // none of the partial frames was taken as a message
  EXPECT_EQ(1u, LogLines());
  // Room freed by connections that go lets the waiting ones read their frames on.
  for (int i = 0; i < 50; ++i) clients[i]->Close();
  EXPECT_TRUE(WaitUntil([&] {
    sendUpTo(total, 50);
    return server.messages == 51;
  }, 30000)) << server.messages;
}

TEST_F(PortgateLimits, ConnectionsOverTheBoundsAreRefusedAndLoggedOnce) {
  Start(Limits(256 * kMiB, 4, 2, 60000));
  const uint32_t a = 0x7F000001, b = 0x7F000002, c = 0x7F000003;
  TestClient a1(port, a), a2(port, a), a3(port, a);
  EXPECT_TRUE(Served(a1));
  EXPECT_TRUE(Served(a2));
  EXPECT_TRUE(a3.WaitClosed());  // a third from one address
  TestClient b1(port, b), b2(port, b);
  EXPECT_TRUE(Served(b1));
  EXPECT_TRUE(Served(b2));
  TestClient c1(port, c), c2(port, c);
  EXPECT_TRUE(c1.WaitClosed());  // a fifth in all
  EXPECT_TRUE(c2.WaitClosed());
  EXPECT_EQ(2u, LogLines());  // the first refusal of each bound, once
  // A connection that goes makes room.
  a1.Close();
  EXPECT_TRUE(WaitUntil([&] {
    TestClient again(port, c);
    return Served(again);
  }, 5000));
  EXPECT_EQ(2u, LogLines());
}

TEST_F(PortgateLimits, RequestHeaderMustBeWholeWithinItsTimeWhateverTrickles) {
  const uint32_t headerMs = 300;
  Start(Limits(256 * kMiB, 100, 100, headerMs));
  TestClient c(port);
  ASSERT_TRUE(c.Send(std::string("GET /first HTTP/1.1\r\n\r\n")));
  EXPECT_NE(std::string::npos, c.RecvHttp().find("status"));  // a whole header is served
  // The next request trickles: a byte every 20 ms keeps the connection busy, not alive.
  const std::string slow = "GET /second HTTP/1.1\r\nX-Padding: " + std::string(1000, 'p');
  const auto begin = std::chrono::steady_clock::now();
  size_t i = 0;
  for (; i < slow.size(); ++i) {
    if (!c.Send(&slow[i], 1)) break;
    pollfd pfd{c.fd(), POLLIN, 0};
    if (poll(&pfd, 1, 20) > 0) break;  // the server has answered
  }
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_LT(i, slow.size()) << "the trickling client was never closed";
  EXPECT_GE(waited, std::chrono::milliseconds(headerMs));
  EXPECT_EQ(0u, c.RecvHttp().find("HTTP/1.1 408"));
  EXPECT_TRUE(c.WaitClosed());
  std::lock_guard<std::mutex> lock(server.mu);
  EXPECT_EQ(1u, server.httpTexts.size());
}

TEST_F(PortgateLimits, ManagementCallReachesTheServerUnchangedAndStopWaitsForIt) {
  Start(PORTGATE_DefaultServLimits());
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  intptr_t got1 = 0, got2 = 0;
  server.onManageDown = [&](intptr_t p1, intptr_t p2) {
    got1 = p1;
    got2 = p2;
    ++calls;
    while (!release) std::this_thread::yield();
  };
  release = true;
  EXPECT_EQ(0, PORTGATE_ManageDown(&server, 7, -9));
  EXPECT_EQ(7, got1);
  EXPECT_EQ(-9, got2);
  TestServer other;
  EXPECT_EQ(1, PORTGATE_ManageDown(&other, 1, 2));  // not served
  // A stop waits for a call in flight.
  release = false;
  std::thread call([&] { PORTGATE_ManageDown(&server, 1, 2); });
  ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    PORTGATE_StopServ(&server);
    stopped = true;
  });
  EXPECT_FALSE(WaitUntil([&] { return stopped.load(); }, 200));
  release = true;
  call.join();
  stop.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(1, PORTGATE_ManageDown(&server, 1, 2));
  EXPECT_EQ(2, calls);
}

}  // namespace
