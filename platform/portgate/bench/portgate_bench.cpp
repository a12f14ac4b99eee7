// Round trips of small messages, and bulk sends and receives through portgate beside a plain
// loopback socket pair copying the same bytes.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/portgate/portgate.h"

namespace {

const size_t kBlock = 64 * 1024;
const size_t kBlocksPerIteration = 64;  // 4 MiB

// Answers a message with its own payload, or just counts it when quiet. The handle of the latest
// sender is stored before the reply goes out, so a client that has read its reply can rely on
// conn.
class EchoServer : public IPortgateServer {
 public:
  void DoCustomCommand(PortgateMessage* msg) override {
    conn = msg->hConn;
    if (quiet) {
      // The 48 header bytes are counted too, so the sum can be compared with the bytes the client
      // sent.
      received.fetch_add(48 + msg->nDataLen, std::memory_order_release);
      return;
    }
    PORTGATE_SendResponse(msg, 14, 0, msg->pData, msg->nDataLen);
  }
  int DoHttpCommand(PortgateRequest*, intptr_t, intptr_t) override { return 0; }
  std::atomic<PORTGATE_CONN> conn{0};
  std::atomic<bool> quiet{false};  // count messages instead of answering them
  std::atomic<uint64_t> received{0};
};

int Connect(WORD port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int one = 1;
  // Small requests leave at once instead of waiting for earlier data to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// Loops because recv may return part of a message; false when the peer closes or an error comes
// first.
bool RecvAll(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

// A 48-byte header followed by the payload. The length at offset 8 covers both: a payload of 16
// bytes gives 64.
std::vector<BYTE> Request(const std::string& payload) {
  std::vector<BYTE> m(48 + payload.size(), 0);
  m[0] = '#';
  m[1] = 8;
  m[5] = 0x44;
  m[6] = 13;
  DWORD len = m.size();
  memcpy(&m[8], &len, 4);
  memcpy(&m[48], payload.data(), payload.size());
  return m;
}

struct Served {
  Served() {
    PORTGATE_Initialize();
    // Port 0 lets the system pick a free port, which is then asked for.
    PORTGATE_StartServ(0, &server, 0);
    port = PORTGATE_GetServPort(&server);
  }
  ~Served() {
    // The server is stopped before the library is shut down, and both happen before the member
    // server is destroyed.
    PORTGATE_StopServ(&server);
    PORTGATE_UnInitialize();
  }
  EchoServer server;
  WORD port;
};

// Connecting happens before the timed loop, so the send and the wait for the echo are what is
// measured.
void BM_RoundTripOneConnection(benchmark::State& state) {
  Served s;
  int fd = Connect(s.port);
  const auto req = Request(std::string(16, 'r'));
  // The echo is as long as the request, so its size tells when the reply is complete.
  std::vector<BYTE> reply(req.size());
  for (auto _ : state) {
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (!RecvAll(fd, reply.data(), reply.size())) state.SkipWithError("connection lost");
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}
// Wall time is used because much of the work runs on the library's own threads, which the CPU time
// of this thread would leave out.
BENCHMARK(BM_RoundTripOneConnection)->UseRealTime();

// As the request client does it: one connection per request.
void BM_RoundTripNewConnection(benchmark::State& state) {
  Served s;
  const auto req = Request(std::string(16, 'r'));
  std::vector<BYTE> reply(req.size());
  for (auto _ : state) {
    // Connecting and closing are inside the loop and so part of the measured time.
    int fd = Connect(s.port);
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (!RecvAll(fd, reply.data(), reply.size())) state.SkipWithError("connection lost");
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripNewConnection)->UseRealTime();

// Reads everything the peer sends and counts it.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Drain() {
    // The shutdown wakes a recv that is blocking, so the join can return; the descriptor is closed
    // after it, while no thread is using it.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  // The total counts from the start of the drain, not from the last call.
  void WaitFor(uint64_t total) {
    while (received_.load(std::memory_order_acquire) < total) std::this_thread::yield();
  }

 private:
  void Run() {
    std::vector<char> buf(256 * 1024);
    for (;;) {
      ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      received_.fetch_add(n, std::memory_order_release);
    }
  }
  int fd_;
  std::atomic<uint64_t> received_{0};
  // Declared last, so that fd_ and received_ are initialised before the thread reads them.
  std::thread thread_;
};

void BM_BulkSendPortgate(benchmark::State& state) {
  Served s;
  int fd = Connect(s.port);
  // An empty message makes the server learn the connection's handle. Its 48-byte reply is read
  // before the drain starts, so the drain counts bulk bytes alone.
  const auto hello = Request("");
  send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  std::vector<BYTE> reply(48);
  RecvAll(fd, reply.data(), reply.size());
  const PORTGATE_CONN conn = s.server.conn;
  // Owns fd from here on, and is destroyed before s, so the client side closes before the server
  // stops.
  Drain drain(fd);
  const std::vector<char> block(kBlock, 'b');
  uint64_t total = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBlocksPerIteration; ++i) PORTGATE_SendData(block.data(), kBlock, conn);
    total += kBlock * kBlocksPerIteration;
    // Waiting for delivery makes the time cover the whole transfer, and keeps unsent blocks from
    // piling up over the iterations.
    drain.WaitFor(total);
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_BulkSendPortgate)->UseRealTime();

// Large messages into portgate (4 MiB per iteration, as 1 MiB messages), counted by the server.
void BM_BulkReceivePortgate(benchmark::State& state) {
  Served s;
  // Set before the first message, or the server would send back payloads that nobody reads.
  s.server.quiet = true;
  int fd = Connect(s.port);
  // 1048528 payload bytes and the 48 of the header make exactly 1 MiB, so four messages equal the
  // 4 MiB of the send benchmarks.
  const auto message = Request(std::string(1024 * 1024 - 48, 'm'));
  uint64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      size_t off = 0;
      while (off < message.size()) {
        // send may take part of the message; off marks where the next call goes on.
        ssize_t n = send(fd, message.data() + off, message.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += n;
      }
    }
    total += 4 * message.size();
    while (s.server.received.load(std::memory_order_acquire) < total) std::this_thread::yield();
  }
  state.SetBytesProcessed(total);
  close(fd);
}
BENCHMARK(BM_BulkReceivePortgate)->UseRealTime();

// The baseline: the same blocks and the same drain as the portgate send, over a plain loopback
// connection.
void BM_BulkSendSocketPair(benchmark::State& state) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(lfd, 1);
  socklen_t len = sizeof(addr);
  // The port was left at 0, so the one the system chose is read back.
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The connect completes against the listen backlog, so one thread can connect first and accept
  // afterwards.
  int reader = Connect(ntohs(addr.sin_port));
  int writer = accept(lfd, nullptr, nullptr);
  close(lfd);
  Drain drain(reader);
  const std::vector<char> block(kBlock, 'b');
  uint64_t total = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBlocksPerIteration; ++i) {
      size_t off = 0;
      while (off < kBlock) {
        ssize_t n = send(writer, block.data() + off, kBlock - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += n;
      }
    }
    total += kBlock * kBlocksPerIteration;
    drain.WaitFor(total);
  }
  state.SetBytesProcessed(total);
  // The reader belongs to drain, so the writer is the one left to close.
  close(writer);
}
BENCHMARK(BM_BulkSendSocketPair)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
