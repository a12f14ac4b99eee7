/*
 * Checks how HTTP requests are cut out of the byte stream, who gets to answer them, and when the
 * connection ends. A connection's requests go to server.onHttp until that callback relates a
 * processor; later ones go to the processor's OnRecv, and the peer's leaving to its OnClose.
 * Replies begin with "server:" or "proc:", which tells the tests who answered. The server's record
 * of requests is filled outside the test thread, so it is read under server.mu.
 */
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/portgate/tests/support/PortgateTestPeer.h"

namespace {

// A per-connection processor as the HTTP sessions are: answers with its own mark.
class TestProc : public CNetProcBase {
 public:
  explicit TestProc(PORTGATE_CONN conn) : conn_(conn) {}
  void OnRecv(const char* request) override {
    ++recvs;
    std::string text(request);
    // Takes the path out of the request line, which must start with "GET ". For "GET /second
    // HTTP/1.1" the next blank is at 11, so 11 - 4 = 7 characters give "/second".
    SendHttpOk(conn_, "proc:" + text.substr(4, text.find(' ', 4) - 4));
  }
  void OnReserved() override {}
  void OnClose() override {
    ++closes;
    PORTGATE_RelateConnProc(conn_, nullptr);  // as a session's Close does, on this thread
  }
  // Atomic because the callbacks count while the test thread polls.
  std::atomic<int> recvs{0};
  std::atomic<int> closes{0};

 private:
  PORTGATE_CONN conn_;
};

// Fixture whose server answers the first request of a connection itself and, for a path starting
// with /bind, hands the later ones to a TestProc.
class PortgateHttp : public PortgateFixture {
 protected:
  void SetUp() override {
    PortgateFixture::SetUp();
    // The first request of a connection is answered here; /bind relates a processor.
    server.onHttp = [this](PortgateRequest* req) {
      EXPECT_EQ(PORTGATE_REQ_SERVE, req->nReqType);
      EXPECT_GT(req->nMsgType, 255);
      EXPECT_EQ(htonl(INADDR_LOOPBACK), req->addrPeer.sin_addr.s_addr);
      std::string text(req->pszReq);
      // Returns with nMsgType untouched, which marks the request as not taken and makes the
      // library answer 503 itself.
      if (text.rfind("GET /untaken", 0) == 0) return 0;
      req->nMsgType = PORTGATE_MSG_TAKEN;
      if (text.rfind("GET /bind", 0) == 0) {
        proc = std::make_unique<TestProc>(req->hConn);
        // Without a receive time-out, a bound connection ends only through what the test does, not
        // because it was quiet.
        EXPECT_EQ(0, PORTGATE_SetRecvTimeout(req->hConn, 0));
        // Relating inside the callback means that a request already waiting behind this one goes
        // to the processor. The current request is still answered below.
        EXPECT_EQ(0, PORTGATE_RelateConnProc(req->hConn, proc.get()));
      }
      // The size of the request text is the reply, so a test can tell whether the request arrived
      // whole.
      SendHttpOk(req->hConn, "server:" + std::to_string(text.size()));
      return 1;
    };
  }
  // The fixture owns the processor, the connection only refers to it. A second /bind in one test
  // would destroy the first processor.
  std::unique_ptr<TestProc> proc;
};

TEST_F(PortgateHttp, RequestWithBodyIsHandedOverWhole) {
  TestClient c(port);
  const std::string body(3000, 'b');
  // The lower-case header name checks that case does not matter. The request is 68 + 3000 = 3068
  // bytes, so the body "server:3068" has the 11 bytes expected below. The first piece of 20 bytes
  // ends inside the path.
  const std::string req = "POST /AddDownFileTask.do HTTP/1.1\r\nHost: x\r\ncontent-length: 3000\r\n\r\n" + body;
  ASSERT_TRUE(c.Send(req.substr(0, 20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(c.Send(req.substr(20)));
  EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nserver:" + std::to_string(req.size()),
            c.RecvHttp());
  std::lock_guard<std::mutex> lock(server.mu);
  ASSERT_EQ(1u, server.httpTexts.size());
  EXPECT_EQ(req, server.httpTexts[0]);
}

TEST_F(PortgateHttp, RelatedProcessorGetsTheLaterRequestsAndTheEnd) {
  TestClient c(port);
  // Pipelined: the second request arrives before the first is answered.
  ASSERT_TRUE(c.Send(std::string("GET /bind HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n")));
  EXPECT_NE(std::string::npos, c.RecvHttp().find("server:"));
  EXPECT_NE(std::string::npos, c.RecvHttp().find("proc:/second"));
  ASSERT_TRUE(c.Send(std::string("GET /third HTTP/1.1\r\n\r\n")));
  EXPECT_NE(std::string::npos, c.RecvHttp().find("proc:/third"));
  c.Close();
  EXPECT_TRUE(WaitUntil([&] { return proc->closes == 1; }));
  // /second and /third went to the processor and only /bind to the server, hence 2 here and 1
  // below.
  EXPECT_EQ(2, proc->recvs.load());
  std::lock_guard<std::mutex> lock(server.mu);
  EXPECT_EQ(1u, server.httpTexts.size());
}

TEST_F(PortgateHttp, UnrelatingSendsWhatIsQueuedThenClosesTheConnection) {
  TestClient c(port);
  ASSERT_TRUE(c.Send(std::string("GET /bind HTTP/1.1\r\n\r\n")));
  c.RecvHttp();
  PORTGATE_CONN conn;
  {
    std::lock_guard<std::mutex> lock(server.mu);
    conn = server.lastConn;
  }
  const std::string last(300000, 'z');
  SendHttpOk(conn, last);  // still queued when the processor lets go
  EXPECT_EQ(0, PORTGATE_RelateConnProc(conn, nullptr));
  // The connection is already closing while its queue drains, so a new processor is refused.
  EXPECT_NE(0, PORTGATE_RelateConnProc(conn, proc.get()));
  // The result is ignored because the connection may be gone by now. Either way the request must
  // reach neither the processor nor the server.
  c.Send(std::string("GET /again HTTP/1.1\r\n\r\n"));
  std::string reply = c.RecvHttp();
  EXPECT_EQ(last, reply.substr(reply.size() - last.size()));
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(0, proc->recvs.load());
  // A processor that was let go is not told about the end of the connection.
  EXPECT_EQ(0, proc->closes.load());
  std::lock_guard<std::mutex> lock(server.mu);
  EXPECT_EQ(1u, server.httpTexts.size());
}

TEST_F(PortgateHttp, UntakenRequestGetsServiceUnavailable) {
  TestClient c(port);
  ASSERT_TRUE(c.Send(std::string("GET /untaken HTTP/1.1\r\n\r\n")));
  EXPECT_EQ("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", c.RecvHttp());
  ASSERT_TRUE(c.Send(std::string("GET /fine HTTP/1.1\r\n\r\n")));  // the connection stays
  EXPECT_NE(std::string::npos, c.RecvHttp().find("server:"));
}

// Each case must be refused with its status, closed, and never shown to the server. The 413 case
// sends no body at all: the declared 4194305, one over 4 MiB, is enough. The NUL case passes its
// length of 26, because a plain C string would stop at the NUL.
TEST_F(PortgateHttp, OversizedOrMalformedRequestsGetAnErrorAndTheConnectionCloses) {
  struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"header block too long", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'x'), "431"},
      {"body too long", "POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", "413"},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", "400"},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400"},
      // One framing: what the framer cannot read as the service would is refused.
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nGET /\r\n0\r\n\r\n",
       "501"},
      {"length and chunked",
       "POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
      {"blank before colon", "POST / HTTP/1.1\r\nContent-Length : 5\r\n\r\nGET /", "400"},
      {"folded length", "POST / HTTP/1.1\r\nX: a\r\n Content-Length: 5\r\n\r\nGET /", "400"},
      {"NUL in the header", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), "400"},
      {"lone LF", "POST / HTTP/1.1\r\nX: a\nContent-Length: 5\r\n\r\nGET /", "400"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestClient c(port);
    // The result is not checked, since the server may answer and close before it has read the
    // whole request.
    c.Send(tc.request);
    std::string reply = c.RecvHttp();
    EXPECT_EQ(0u, reply.find(std::string("HTTP/1.1 ") + tc.status)) << reply;
    EXPECT_TRUE(c.WaitClosed());
  }
  std::lock_guard<std::mutex> lock(server.mu);
  EXPECT_TRUE(server.httpTexts.empty());
}

// Each thread keeps one connection of its own kind on the shared port. A failed ASSERT only leaves
// its own thread's function, so the totals after both joins also show that no round was skipped.
TEST_F(PortgateHttp, HttpAndBinaryConnectionsSideBySide) {
  const int rounds = 50;
  std::thread binary([&] {
    TestClient c(port);
    for (int i = 0; i < rounds; ++i) {
      ASSERT_TRUE(c.Send(EncodeMessage(0x44, 13, "n" + std::to_string(i))));
      Bytes r = c.RecvMessage();
      ASSERT_EQ("n" + std::to_string(i), std::string(r.begin() + 48, r.end()));
    }
  });
  std::thread http([&] {
    TestClient c(port);
    for (int i = 0; i < rounds; ++i) {
      std::string req = "GET /p" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
      ASSERT_TRUE(c.Send(req));
      ASSERT_NE(std::string::npos, c.RecvHttp().find("server:" + std::to_string(req.size())));
    }
  });
  binary.join();
  http.join();
  EXPECT_EQ(rounds, server.messages.load());
  std::lock_guard<std::mutex> lock(server.mu);
  EXPECT_EQ(static_cast<size_t>(rounds), server.httpTexts.size());
}

}  // namespace
