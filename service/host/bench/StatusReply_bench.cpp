// The status reply at 200 running downloads, measured from a client on loopback (latency
// p50 and p99), beside a bare socket server that answers each request with the same number
// of bytes ready-made.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/portgate/portgate.h"
#include "service/NewFlow/CFileProgressManager.h"
#include "service/host/CNetProcDown.h"
#include "service/host/ProcessObjects.h"
#include "service/tests/support/RawMsgClient.h"

namespace {

constexpr int kDownloads = 200;
// 48 + 8 + 716 * 200 = 143256 bytes; the size check below takes off the leading 48 and expects a
// payload of 143208.
constexpr size_t kReplyBytes = 48 + 8 + 716 * kDownloads;

// Picks the sample at index p * (n - 1), rounded down: for p = 0.99 and 10 samples that is 8.91,
// so index 8, the second largest. nth_element reorders the caller's vector, which does not disturb
// a later call for another percentile.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = static_cast<size_t>(p * (v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void Report(benchmark::State& state, std::vector<double>& micros) {
  state.counters["p50_us"] = Percentile(micros, 0.50);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReplyBytes));
}

void BM_StatusReply200Downloads(benchmark::State& state) {
  PORTGATE_Initialize();
  if (!NetProcIns()->StartWork(0)) {
    state.SkipWithError("no message server");
    return;
  }
  // Device numbers run from 30000 to 30024 with eight files each, which is why the count handed
  // back is 200 / 8 = 25 while the list gets 200 entries.
  g_FileProgressManager.SetCollectProgress([](int& count, std::vector<DownProgressInfo>& list) {
    for (int i = 0; i < kDownloads; ++i) {
      DownProgressInfo p{};
      snprintf(p.szDevIDNO, sizeof p.szDevIDNO, "%d", 30000 + i / 8);
      snprintf(p.szFileName, sizeof p.szFileName, "/sd/rec/f%d.mp4", i);
      snprintf(p.szLocalPath, sizeof p.szLocalPath, "/srv/d/gStorage/RECORD_FILE/f%d.mp4", i);
      p.nFileLength = 1 << 20;
      p.nDownLength = static_cast<uint32_t>(i * 1000);
      list.push_back(p);
    }
    count = kDownloads / 8;
  });
  g_FileProgressManager.TakeSnapshot();
  // StartWork was given 0, so the client asks the server object for the port to connect to.
  RawMsgClient client(PORTGATE_GetServPort(NetProcIns()));
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RawReply reply;
    // A lost, failed or wrongly sized reply ends the run, so the percentiles hold only full
    // replies.
    if (!client.Send(0x44, 13, "") || !(reply = client.Read()).ok ||
        reply.payload.size() != kReplyBytes - 48) {
      state.SkipWithError("no status reply of 200 records");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  Report(state, micros);
  NetProcIns()->StopWork();
  DELNetProc();
  PORTGATE_UnInitialize();
}
// Wall-clock time is used because this thread mostly waits for the server, and its own CPU time
// would leave that out.
BENCHMARK(BM_StatusReply200Downloads)->UseRealTime();

// The peer: the same request and reply sizes through a thread that only reads and writes.
void BM_BareSocketSameBytes(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // Port 0 in `a` lets the system choose one; reading the address back puts the chosen port where
  // the client takes it from.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  listen(listener, 1);
  std::thread server([listener] {
    const int fd = accept(listener, nullptr, nullptr);
    std::string reply = RawMsgClient::Header(0x44, 14, static_cast<uint32_t>(kReplyBytes - 48), "");
    reply.resize(kReplyBytes, '\0');
    char request[48];
    for (;;) {
      // TCP may deliver the 48 request bytes in pieces, so they are gathered before one reply goes
      // out.
      size_t got = 0;
      while (got < sizeof request) {
        const ssize_t n = recv(fd, request + got, sizeof request - got, 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        got += static_cast<size_t>(n);
      }
      // With MSG_NOSIGNAL a client that has gone gives an error here and not a SIGPIPE that would
      // end the process.
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    close(fd);
  });
  std::vector<double> micros;
  {
    // The client has its own block so that it is gone before the join: the server thread leaves
    // its loop only when the connection closes or fails.
    RawMsgClient client(ntohs(a.sin_port));
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      RawReply reply;
      if (!client.Send(0x44, 13, "") || !(reply = client.Read()).ok) {
        state.SkipWithError("no reply");
        break;
      }
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  server.join();
  close(listener);
  Report(state, micros);
}
BENCHMARK(BM_BareSocketSameBytes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
