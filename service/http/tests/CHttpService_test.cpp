/*
 * Drives CHttpService over real loopback sockets and checks what a client sees: status lines, CORS
 * headers, session limits, idle sweeps and repeated starts and stops. Most service tests build an
 * HttpTestBed, connect HttpTestClients to its port and read the reply to one request before
 * sending the next. Limits are set on the bed after its service has started but before the first
 * client connects. The session tests call CHttpClientSession directly, and the last one binds its
 * own session to connections captured by a special bed.
 */
#include "service/http/CHttpService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>
#include <set>
#include <thread>

#include "service/http/CHttpClientSession.h"
#include "service/http/tests/support/HttpTestBed.h"

namespace {

const std::string kNotFound = "HTTP/1.1 404 Not Found";

// The complete refusal text, so that comparing against it also catches an extra or changed header.
std::string Unavailable(const std::string& reason) {
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Length: " +
         std::to_string(reason.size()) + "\r\n\r\n" + reason;
}

// Polls every 20 ms. The predicate runs before the clock is checked, so it is tried at least once,
// and a slow predicate can overrun the limit.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(HttpRouting, PathsWithoutAHandlerGet404AndTheConnectionStaysOpen) {
  HttpTestBed bed;
  HttpTestClient c(bed.port);
  // Paths match exactly, with case.
  for (const char* path : {"/Unknown.do", "/addDownFileTask.do", "/AddDownFileTask.do/",
                           "/AddDownFileTask", "/cancelDownFileTask.do",
                           "/GetDownFileTaskProgress", "/downloadfile.do"}) {
    ASSERT_TRUE(c.Get(path)) << path;
    HttpReply r = c.Read();
    ASSERT_TRUE(r.ok) << path;
    EXPECT_EQ(kNotFound, r.statusLine) << path;
    EXPECT_EQ("No found request handler", r.body) << path;
  }
  // Seven unanswerable requests on one connection still make just one session.
  EXPECT_EQ(1u, bed.service.GetSessionCount());
}

TEST(HttpRouting, HandlerRepliesCarryCorsHeadersAndHonourConnectionClose) {
  HttpTestBed bed;
  struct Case {
    const char* header;
    // The header value is compared with case: "Close" leaves the connection open, "close" ends it.
    bool closes;
  } cases[] = {{"", false}, {"Connection: Close\r\n", false}, {"Connection: close\r\n", true}};
  for (const Case& k : cases) {
    HttpTestClient c(bed.port);
    ASSERT_TRUE(c.Get("/DownloadFile.do", k.header));
    HttpReply r = c.Read();
    ASSERT_TRUE(r.ok) << k.header;
    EXPECT_EQ("HTTP/1.1 200 OK", r.statusLine);
    EXPECT_NE(std::string::npos, r.body.find("Can't find DownSvrPath in parameters")) << r.body;
    EXPECT_EQ("*", r.headers["Access-Control-Allow-Origin"]);
    EXPECT_EQ("GET", r.headers["Access-Control-Allow-Methods"]);
    // Looking up an absent header yields an empty string, so "" here stands for no Connection
    // header.
    EXPECT_EQ(k.closes ? "close" : "", r.headers["Connection"]);
    // Proving that a connection stays open uses up the entire wait, hence the short 300 ms for
    // those cases.
    EXPECT_EQ(k.closes, c.WaitClosed(k.closes ? 3000 : 300)) << k.header;
  }
}

TEST(HttpService, SessionLimitRefusesNewConnectionsUntilASessionCloses) {
  HttpTestBed bed;
  bed.Settings().m_nMaxHttpSession = 2;
  auto a = std::make_unique<HttpTestClient>(bed.port);
  HttpTestClient b(bed.port);
  // Both clients must have their reply before the third connects, since it is a request, not the
  // bare connection, that takes up a session.
  for (HttpTestClient* c : {a.get(), &b}) {
    ASSERT_TRUE(c->Get("/x.do"));
    ASSERT_EQ(kNotFound, c->Read().statusLine);
  }
  // Later requests of a bound connection pass no limit.
  ASSERT_TRUE(b.Get("/y.do"));
  EXPECT_EQ(kNotFound, b.Read().statusLine);
  {
    HttpTestClient third(bed.port);
    ASSERT_TRUE(third.Get("/x.do"));
    HttpReply r = third.Read();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Unavailable("Maximum number(2) of http-session has been reached"),
              r.statusLine + "\r\n" + r.headerBlock + "\r\n" + r.body);
    // The refusal makes no session: the next request on it is checked again.
    ASSERT_TRUE(third.Get("/x.do"));
    EXPECT_EQ(503, third.Read().status);
  }
  a.reset();  // its session is closed by the connection's end, returned by the next check
  // Each attempt uses a new connection. A refused one makes no session, so retrying does not use
  // up the limit.
  EXPECT_TRUE(WaitFor([&] {
    HttpTestClient again(bed.port);
    return again.Get("/x.do") && again.Read().status == 404;
  }));
  // One session is b's. The other belongs to the last attempt: its connection has ended, but no
  // later check has returned it yet.
  EXPECT_EQ(2u, bed.service.GetSessionCount());
}

TEST(HttpService, NoLimitWhenTheSettingsAreZero) {
  HttpTestBed bed;
  bed.Settings().m_nMaxHttpSession = 0;
  bed.Settings().m_nMaxHttpReqDownFile = 0;
  bed.Settings().m_nMaxHttpReqDownFilePerIPAddr = 0;
  // Holds every client until the end of the test, so that all 20 sessions exist at once.
  std::vector<std::unique_ptr<HttpTestClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<HttpTestClient>(bed.port));
    ASSERT_TRUE(clients.back()->Get("/x.do"));
    EXPECT_EQ(404, clients.back()->Read().status);
  }
  EXPECT_EQ(20u, bed.service.GetSessionCount());
}

TEST(HttpService, SweepClosesIdleSessionsAndReturnsThemLater) {
  HttpTestBed bed(200);
  bed.Settings().m_nHttpClientSessionIdleTimeoutSeconds = 0;  // one idle second is enough
  HttpTestClient c(bed.port);
  ASSERT_TRUE(c.Get("/x.do"));
  ASSERT_EQ(404, c.Read().status);
  EXPECT_EQ(1u, bed.service.GetSessionCount());
  EXPECT_TRUE(c.WaitClosed(4000));
  // Closing the connection and returning the session are separate steps, so the count may drop
  // only some time after the client sees the close.
  EXPECT_TRUE(WaitFor([&] { return bed.service.GetSessionCount() == 0; }));
}

TEST(HttpService, DefaultIdleTimeKeepsAnActiveSession) {
  // With a 100 ms period a sweep is due during each 150 ms pause below, and none of them may close
  // the session.
  HttpTestBed bed(100);
  HttpTestClient c(bed.port);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Get("/x.do"));
    ASSERT_EQ(404, c.Read().status);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_EQ(1u, bed.service.GetSessionCount());
  EXPECT_FALSE(c.WaitClosed(200));
}

TEST(HttpService, StartAndStopAreIdempotent) {
  HttpTestBed bed;
  EXPECT_FALSE(bed.service.IsStopped());
  // The bed has already started the service, so this is a repeated start; it must succeed and keep
  // the same task pool.
  EXPECT_TRUE(bed.service.Start());
  TASKHIVE_HANDLE pool = bed.service.GetTaskPool();
  EXPECT_TRUE(bed.service.Start());
  EXPECT_EQ(pool, bed.service.GetTaskPool());
  // Stop returns 1 when it ended a running service and 0 when there was nothing to stop.
  EXPECT_EQ(1, bed.service.Stop());
  EXPECT_EQ(0, bed.service.Stop());
  EXPECT_TRUE(bed.service.IsStopped());
  EXPECT_EQ(nullptr, bed.service.GetTaskPool());
  EXPECT_TRUE(bed.service.Start());
}

TEST(HttpService, NeverStartedServiceStartsAndStopsOnceEach) {
  CHttpService http;
  EXPECT_TRUE(http.IsStopped());
  EXPECT_EQ(0, http.Stop());
  TASKHIVE_Initialize();
  EXPECT_EQ(1, http.Start());
  EXPECT_NE(nullptr, http.GetTaskPool());
  EXPECT_EQ(1, http.Start());
  EXPECT_EQ(1, http.Stop());
  EXPECT_EQ(nullptr, http.GetTaskPool());
  EXPECT_EQ(0, http.Stop());
  PortgateRequest req{};
  req.pszReq = "GET /DownloadFile.do?jsession=abc HTTP/1.1\r\n\r\n";
  // A stopped service declines the request with 0.
  EXPECT_EQ(0, http.DoHttpRequest(&req));
  // The log form ends before the '?', which keeps the jsession value out of the log.
  EXPECT_EQ("GET /DownloadFile.do", HttpRequestLineForLog(req.pszReq));
  TASKHIVE_UnInitialize();
}

TEST(HttpClientSession, IdleTimeoutCountsWholeSecondsAndIgnoresAClockSetBack) {
  CHttpClientSession session;
  const int64_t last = session.GetLastActiveTime();
  struct Case {
    uint32_t seconds;
    int64_t now;
    // Idle means strictly more than the limit: with 180 seconds, last + 180 is still active and
    // last + 181 is idle. A clock set back gives a negative difference, which must not turn into a
    // huge unsigned one.
    bool idle;
  } cases[] = {{180, last + 180, false}, {180, last + 181, true}, {0, last + 1, true},
               {0, last, false},         {180, last - 500, false}};
  for (const Case& k : cases) {
    EXPECT_EQ(k.idle, session.CheckIdleTimeout(k.seconds, k.now)) << k.seconds << " " << k.now;
  }
}

TEST(HttpClientSession, PooledSessionsHaveDistinctHexIds) {
  CHttpClientSession* a = GetHttpClientSession();
  CHttpClientSession* b = GetHttpClientSession();
  ASSERT_TRUE(a && b);
  std::set<std::string> ids{a->GetSessionId(), b->GetSessionId()};
  EXPECT_EQ(2u, ids.size());
  for (const std::string& id : ids) {
    EXPECT_EQ(32u, id.size());
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789ABCDEF")) << id;
  }
  const std::string id = a->GetSessionId();
  PutHttpClientSession(a);
  // The object stays readable after it went back to the pool, and returning it does not change its
  // id.
  EXPECT_EQ(id, a->GetSessionId());
  PutHttpClientSession(b);
  // 38 characters and the terminator need 39 bytes. The first dash is at index 9, after the brace
  // and eight digits.
  char braced[40];
  ASSERT_TRUE(MakeBracedGuidString(braced));
  EXPECT_EQ(38u, strlen(braced));
  EXPECT_EQ('{', braced[0]);
  EXPECT_EQ('-', braced[9]);
  EXPECT_EQ('}', braced[37]);
}

TEST(HttpClientSession, UnboundSessionRefusesToSendAndCloseTwiceIsHarmless) {
  CHttpClientSession session;
  EXPECT_FALSE(session.SendData("x", 1));
  session.Close();
  session.Close();
  EXPECT_TRUE(session.IsDisconnected() || !session.IsClosed());
  uint32_t count = 7;
  EXPECT_FALSE(session.GetSendIOCount(count));
  EXPECT_EQ(nullptr, session.AddHandler("GET /nowhere.do HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(0, session.GetRefCount());
}

}  // namespace

namespace {

// Takes the first request of each connection without binding anything, so that a test can
// bind its own session to the connections.
class CapturingBed : public HttpTestBed {
 public:
  int DoHttpCommand(PortgateRequest* req, intptr_t, intptr_t) override {
    // The lock covers both vectors, so conns and peers have equal length whenever a test holds it.
    std::lock_guard<std::mutex> hold(lock);
    conns.push_back(req->hConn);
    peers.push_back(req->addrPeer);
    req->nMsgType = PORTGATE_MSG_TAKEN;
    return 1;
  }
  std::mutex lock;
  std::vector<PORTGATE_CONN> conns;
  std::vector<sockaddr_in> peers;
};

TEST(HttpClientSession, AttachToASecondConnectionEndsTheFirst) {
  CapturingBed bed;
  HttpTestClient a(bed.port);
  // The different source address lets the GetPeerIPv4 check below tell the second connection from
  // the first.
  HttpTestClient b(bed.port, "127.0.0.3");
  ASSERT_TRUE(a.Get("/first.do"));
  // The second client sends only after the first was recorded, which makes conns[0] the connection
  // of a and conns[1] that of b.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(bed.lock);
    return bed.conns.size() == 1;
  }));
  ASSERT_TRUE(b.Get("/first.do"));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(bed.lock);
    return bed.conns.size() == 2;
  }));
  // Declared after the bed, so it is destroyed first, while the service it points to still exists.
  // The vectors are read without the lock from here on, because both first requests are in and
  // later ones go to the session.
  CHttpClientSession session;
  session.SetService(&bed.service);
  ASSERT_TRUE(session.Attach(bed.conns[0], bed.peers[0]));
  ASSERT_TRUE(a.Get("/x.do"));
  EXPECT_EQ(404, a.Read().status);  // later requests go to the session
  ASSERT_TRUE(session.Attach(bed.conns[1], bed.peers[1]));
  EXPECT_TRUE(a.WaitClosed());
  EXPECT_EQ(bed.peers[1].sin_addr.s_addr, session.GetPeerIPv4());
  ASSERT_TRUE(b.Get("/x.do"));
  EXPECT_EQ(404, b.Read().status);
  EXPECT_FALSE(session.IsClosed());
  session.Close();
  EXPECT_TRUE(session.IsClosed());
  EXPECT_TRUE(b.WaitClosed());
  session.Close();
  EXPECT_FALSE(session.SendData("x", 1));
  session.OnRecv("GET /x.do HTTP/1.1\r\n\r\n");  // ignored once closed
  // No reference may be left on a session that lives on the stack and is about to go out of scope.
  EXPECT_EQ(0, session.GetRefCount());
  EXPECT_FALSE(session.Attach(bed.conns[0], bed.peers[0]));  // that connection is gone
  EXPECT_TRUE(session.IsClosed());
}

}  // namespace
