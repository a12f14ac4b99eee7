// Test helpers: a blocking loopback client, hand-built message headers and a server object
// that records what portgate hands it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/portgate/portgate.h"

using Bytes = std::vector<BYTE>;

// The 48 header bytes, built by hand.
Bytes EncodeHeader(BYTE type, WORD subType, DWORD length, BYTE result = 0, WORD extra = 0,
                   BYTE mark = '#', BYTE version = 8);
Bytes EncodeMessage(BYTE type, WORD subType, const std::string& payload, WORD extra = 0);
DWORD ReadLE(const Bytes& b, size_t off, int n);

class TestClient {
 public:
  // From a loopback address of its own when from (host order) is not 0.
  explicit TestClient(WORD port, uint32_t from = 0);
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;
  ~TestClient();
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(const void* data, size_t len);
  bool Send(const Bytes& b) { return Send(b.data(), b.size()); }
  bool Send(const std::string& s) { return Send(s.data(), s.size()); }
  // Exactly n bytes, or fewer when the peer closes or 5 s pass.
  Bytes Recv(size_t n);
  // One reply message: header and payload.
  Bytes RecvMessage();
  // Everything up to the end of one HTTP response (Content-Length framing).
  std::string RecvHttp();
  // True when the peer closes the connection within the time.
  bool WaitClosed(int ms = 5000);
  void Close();

 private:
  int fd_ = -1;
};

// Records messages and answers each with subtype + 1 and the same payload; HTTP requests
// are answered by the hook (or left untaken).
class TestServer : public IPortgateServer {
 public:
  void DoCustomCommand(PortgateMessage* msg) override;
  int DoHttpCommand(PortgateRequest* req, intptr_t, intptr_t) override;
  void HandleManageDown(intptr_t param1, intptr_t param2) override;

  std::function<void(PortgateMessage*)> onMessage;  // instead of the echo
  std::function<int(PortgateRequest*)> onHttp;
  std::function<void(intptr_t, intptr_t)> onManageDown;
  std::atomic<int> messages{0};
  std::atomic<int> inCall{0};
  std::mutex mu;
  std::vector<std::string> httpTexts;
  PORTGATE_CONN lastConn = 0;
};

// Answers an HTTP request on its connection with a 200 reply carrying the text.
void SendHttpOk(PORTGATE_CONN conn, const std::string& body);
// Polls the condition every 2 ms; false when it is still false after the time.
bool WaitUntil(const std::function<bool()>& cond, int ms = 2000);

// The library initialised and one TestServer listening on a free port.
#include <gtest/gtest.h>

class PortgateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, PORTGATE_Initialize());
    ASSERT_EQ(0, PORTGATE_StartServ(0, &server, 0));
    port = PORTGATE_GetServPort(&server);
    ASSERT_NE(0, port);
  }
  void TearDown() override {
    PORTGATE_StopServ(&server);
    PORTGATE_UnInitialize();
  }
  // Sends an empty message on the client; the handle the server saw it on.
  PORTGATE_CONN Announce(TestClient& c) {
    {
      std::lock_guard<std::mutex> lock(server.mu);
      server.lastConn = 0;
    }
    EXPECT_TRUE(c.Send(EncodeMessage(0x44, 13, "")));
    PORTGATE_CONN conn = 0;
    WaitUntil([&] {
      std::lock_guard<std::mutex> lock(server.mu);
      return (conn = server.lastConn) != 0;
    });
    return conn;
  }
  TestServer server;
  WORD port = 0;
};
