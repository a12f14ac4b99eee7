// "/DownloadFile.do" against nginx (sendfile on) serving the same 64 MiB file on loopback,
// in turns in one run: whole-file throughput with 1 and 8 clients, and the latency of the
// first 100 bytes ("Range: bytes=0-99") on a new connection each. Each server runs in a
// process of its own (the HTTP service in a child of this one), the clients here. The
// ratios to nginx are printed at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/TestDatabase.h"
#include "foundation/AesCodec.h"
#include "foundation/CFileLogger.h"
#include "platform/portgate/portgate.h"
#include "platform/signon/signon.h"
#include "platform/taskhive/taskhive.h"
#include "service/core/AESKeys.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/core/StorageRoots.h"
#include "service/http/CHttpService.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// 67108864 bytes; MakeFile fills the file with 32-bit words, so the size must stay a multiple of
// 4.
const size_t kFileSize = 64u << 20;

// Joins the two layers: portgate calls DoHttpCommand for an HTTP request, and the service's result
// goes straight back to it.
class HttpServer : public IPortgateServer {
 public:
  void DoCustomCommand(PortgateMessage*) override {}
  int DoHttpCommand(PortgateRequest* req, intptr_t, intptr_t) override {
    return service.DoHttpRequest(req);
  }
  CHttpService service;
};

// What the benchmarks share through g_bed. main fills it before they run and they only read it, so
// their threads need no lock. The forked child has its own copy, taken when only dir and file were
// set.
struct Bed {
  std::string dir;
  std::string file;
  uint16_t noltPort = 0;
  uint16_t nginxPort = 0;
  // Stays -1 until nginx is spawned, which main's cleanup tests.
  pid_t nginx = -1;
  std::string noltTarget;
  std::string nginxTarget = "/bench.264";
};
Bed* g_bed = nullptr;

// Binding with port 0 lets the kernel choose a free port, which getsockname reads back; the socket
// is closed again so that nginx can bind the port itself.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The caller owns the returned descriptor and must close it; -1 means no connection.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Small requests leave at once, so Nagle's delay does not enter the latency figures.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// One GET on a new connection, the body read and dropped; the body's length, -1 on error.
int64_t Fetch(uint16_t port, const std::string& target, const char* range) {
  const int fd = Connect(port);
  if (fd < 0) return -1;
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (range) req += std::string("Range: ") + range + "\r\n";
  req += "Connection: close\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  // One 1 MiB buffer per thread: the parallel clients do not share it, and it is not allocated
  // anew for each request.
  static thread_local std::vector<char> buf(1 << 20);
  std::string head;
  // While want is negative the end of the headers has not been seen.
  int64_t body = -1, want = -1;
  for (;;) {
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (want < 0) {
      head.append(buf.data(), static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      // The headers may arrive in several pieces, so they are gathered until the blank line is
      // complete.
      if (end == std::string::npos) continue;
      // Header names are case-insensitive, hence strcasestr. The 17 below is the length of the
      // searched text with its line break; strtoll skips the blank that follows.
      const char* cl = strcasestr(head.c_str(), "\r\nContent-Length:");
      want = cl ? strtoll(cl + 17, nullptr, 10) : 0;
      // Body bytes that came with the headers count too: 300 bytes received with the blank line at
      // 196 leave 300 - 196 - 4 = 100.
      body = static_cast<int64_t>(head.size() - end - 4);
    } else {
      body += n;
    }
    // Stops at the announced length instead of waiting for the server to close the connection.
    if (body >= want) break;
  }
  close(fd);
  // A connection that ends early leaves body below want and gives -1. The status line is not read,
  // so callers compare the length with the one they asked for.
  return want >= 0 && body == want ? body : -1;
}

// Writes a configuration inside the bed's directory, spawns nginx and polls until it serves one
// byte. "daemon off" keeps the spawned process as the master, so bed.nginx is the process main can
// signal and wait for.
bool StartNginx(Bed& bed) {
  bed.nginxPort = FreePort();
  const std::string conf = bed.dir + "/nginx.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // nginx reads it.
  std::ofstream(conf) << "worker_processes auto;\ndaemon off;\npid " << bed.dir
                      << "/nginx.pid;\nerror_log " << bed.dir
                      << "/nginx-error.log;\nevents { worker_connections 1024; }\n"
                         "http { sendfile on; tcp_nopush on; access_log off;\n"
                         "  client_body_temp_path "
                      << bed.dir << "/tmp; proxy_temp_path " << bed.dir
                      << "/tmp; fastcgi_temp_path " << bed.dir << "/tmp; uwsgi_temp_path "
                      << bed.dir << "/tmp; scgi_temp_path " << bed.dir
                      << "/tmp;\n  server { listen 127.0.0.1:" << bed.nginxPort << "; root "
                      << bed.dir << "/disk/gStorage/RECORD_FILE; }\n}\n";
  fs::create_directories(bed.dir + "/tmp");
  std::vector<std::string> args = {"/usr/sbin/nginx", "-p", bed.dir + "/", "-c", conf,
                                   "-e", bed.dir + "/nginx-error.log"};
  // The pointers lead into the strings of args, which must stay unchanged until the spawn;
  // posix_spawn needs the closing null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&bed.nginx, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Up to 200 tries 20 ms apart, so nginx gets at least 4 seconds to come up.
  for (int i = 0; i < 200; ++i) {
    if (Fetch(bed.nginxPort, bed.nginxTarget, "bytes=0-0") == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool MakeFile(Bed& bed) {
  // A writable array, because mkdtemp puts the chosen name in place of the X's.
  char tmpl[] = "/tmp/dlbenchXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  bed.dir = tmpl;
  chmod(bed.dir.c_str(), 0755);  // nginx's workers run as another user when we are root
  fs::create_directories(bed.dir + "/disk/gStorage/RECORD_FILE");
  bed.file = bed.dir + "/disk/gStorage/RECORD_FILE/bench.264";
  std::vector<uint32_t> data(kFileSize / 4);
  // The fixed seed gives the same file content in each run.
  std::mt19937 rng(7);
  for (auto& v : data) v = rng();
  // The stream closes with the statement, so the size check below sees everything flushed.
  std::ofstream(bed.file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(kFileSize));
  return fs::file_size(bed.file) == kFileSize;
}

// The HTTP service as the program runs it: portgate, the service, its own database with the
// file's finished row. Serves until the parent closes the pipe.
int RunNoltServer(const Bed& bed, int toParent, int fromParent) {
  DownSvrUtils::SetStorageRoots({bed.dir + "/disk/gStorage/"});
  testdb::TestDatabase db;
  SIGNON_SetIDNO("D1");
  // On failure the function returns without sending a port; the child's exit closes the pipe and
  // the parent's read then ends with 0 bytes.
  if (!db.ok() ||
      !db.Exec("insert into down_file(DevIDNO, RecFile, FileBegTime, TaskType, nTaskID, Status, "
               "DownSvrPath) values('10001', 'bench', '2024-05-01 10:00:00', 3, 61, 1, '" +
               DownSvrUtils::EscapeSqlString(bed.file) + "')") ||
      // A task still running, for the progress query.
      !db.Exec("insert into down_file_task(ID, DevIDNO, FilePath, TaskType, Status, "
               "FileBeginTime) values(62, '10001', '/rec/62.264', 0, 5, '2024-05-01 10:00:00')") ||
      !db.Exec("insert into down_file_task_progress_mem(TaskID, FileLength, DownLength, "
               "CreateTime, UpdateTime) values(62, 1000, 500, now(), now())"))
    return 1;
  CDownSvrSettings settings(bed.dir + "/", 0);
  settings.m_nMaxHttpReqDownFilePerIPAddr = 0;
  // Registered by address, so settings must outlive its use; the registration is cleared before
  // the function returns.
  DownSvrSettingsAccess::Register(&settings);
  GetFileLogger()->SetConsoleEcho(false);
  TASKHIVE_Initialize();
  PORTGATE_Initialize();
  HttpServer server;
  server.service.Start();
  uint16_t port = 0;
  // The port stays 0 when the server does not start, and that 0 is sent as well, so the parent is
  // not left waiting.
  if (PORTGATE_StartServ(0, &server, 0) == 0) port = PORTGATE_GetServPort(&server);
  if (write(toParent, &port, sizeof(port)) != sizeof(port)) port = 0;
  char c;
  // The parent writes nothing to this pipe: read blocks until the parent closes its end and then
  // returns 0.
  while (port != 0 && read(fromParent, &c, 1) > 0) {
  }
  // Stopped in reverse order of starting: first the server that calls into the service, then the
  // service, then the libraries under them.
  PORTGATE_StopServ(&server);
  server.service.Stop();
  PORTGATE_UnInitialize();
  TASKHIVE_UnInitialize();
  DownSvrSettingsAccess::Register(nullptr);
  return port != 0 ? 0 : 1;
}

// The Base64 text goes into the query without UrlEncode: it contains no "%", and UrlDecode leaves
// "+" as it is.
std::string NoltTarget(const Bed& bed) {
  std::string encrypted;
  EncryptToBase64(std::vector<unsigned char>(bed.file.begin(), bed.file.end()), encrypted,
                  GetAESKey(), GetAESIV(), 128);
  return "/DownloadFile.do?DownSvrPath=" + encrypted;
}

// Results per server ("nolt", "nginx") and kind, summed over the turns.
struct Tally {
  double bytes = 0;
  double seconds = 0;
  std::vector<double> micros;
};
// Guards g_tally while benchmark threads add to it; PrintRatios reads it without the lock, after
// the benchmarks have finished.
std::mutex g_tallyLock;
std::map<std::string, Tally> g_tally;

// Keeps its own clock beside the library's because PrintRatios needs sums over all rounds. The
// library may call this several times while it settles the iteration count; each call adds its
// bytes and its time together.
void WholeFile(benchmark::State& state, bool nolt) {
  const uint16_t port = nolt ? g_bed->noltPort : g_bed->nginxPort;
  const std::string& target = nolt ? g_bed->noltTarget : g_bed->nginxTarget;
  int64_t bytes = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int64_t n = Fetch(port, target, nullptr);
    if (n != static_cast<int64_t>(kFileSize)) {
      state.SkipWithError("short download");
      break;
    }
    bytes += n;
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  state.SetBytesProcessed(bytes);
  std::lock_guard<std::mutex> hold(g_tallyLock);
  // Gives keys such as "nolt/whole/8", which must match those PrintRatios builds.
  Tally& t = g_tally[std::string(nolt ? "nolt" : "nginx") + "/whole/" +
                     std::to_string(state.threads())];
  // Every thread adds its bytes: eight clients fetching one file each in the same second count as
  // 512 MiB in one second.
  t.bytes += static_cast<double>(bytes);
  if (state.thread_index() == 0) t.seconds += secs;  // the threads run side by side
}

// Each sample spans connecting, sending, receiving and closing. Samples gather in a local vector,
// so the lock is taken once after the loop and not inside the timing.
void First100(benchmark::State& state, bool nolt) {
  const uint16_t port = nolt ? g_bed->noltPort : g_bed->nginxPort;
  const std::string& target = nolt ? g_bed->noltTarget : g_bed->nginxTarget;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (Fetch(port, target, "bytes=0-99") != 100) {
      state.SkipWithError("range failed");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::lock_guard<std::mutex> hold(g_tallyLock);
  auto& all = g_tally[std::string(nolt ? "nolt" : "nginx") + "/range"].micros;
  all.insert(all.end(), micros.begin(), micros.end());
}

// The progress query's latency, with nothing else running or while 64 downloads run whose
// readers take the file slowly (each holds its download open throughout).
void Progress(benchmark::State& state, bool underLoad) {
  // The readers hold a reference to this flag, so they must be joined before it goes out of scope.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; underLoad && i < 64; ++i) {
    readers.emplace_back([&stop] {
      const int fd = Connect(g_bed->noltPort);
      const std::string req = "GET " + g_bed->noltTarget + " HTTP/1.1\r\nHost: x\r\n\r\n";
      send(fd, req.data(), req.size(), MSG_NOSIGNAL);
      // At most 16 KiB per 5 ms: the 64 MiB file needs at least 4096 reads, about 20 seconds.
      char buf[16384];
      while (!stop && recv(fd, buf, sizeof(buf), 0) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      close(fd);
    });
  }
  // Gives the 64 downloads time to get going before the first sample.
  std::this_thread::sleep_for(std::chrono::milliseconds(underLoad ? 300 : 0));
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Task 62 is the running task that RunNoltServer inserts. An empty body counts as a failure
    // too.
    if (Fetch(g_bed->noltPort, "/GetDownFileTaskProgress.do?TaskID=62", nullptr) <= 0) {
      state.SkipWithError("progress failed");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  // Set before the joins, since a reader otherwise ends only when its download does.
  stop = true;
  for (std::thread& t : readers) t.join();
  std::lock_guard<std::mutex> hold(g_tallyLock);
  auto& all = g_tally[underLoad ? "progress/loaded" : "progress/idle"].micros;
  all.insert(all.end(), micros.begin(), micros.end());
}

// Takes a copy because nth_element reorders it. The index is rounded down: 200 samples give 0.99 *
// 199 = 197.01, so element 197. No samples give 0.
double P99(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t k = static_cast<size_t>(0.99 * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

void PrintRatios() {
  auto rate = [](const std::string& key) {
    // A benchmark that did not run gets an empty entry here, and the zero checks then print 0
    // instead of dividing by zero.
    const Tally& t = g_tally[key];
    return t.seconds > 0 ? t.bytes / t.seconds / 1e6 : 0.0;
  };
  for (const char* clients : {"1", "8"}) {
    const double nolt = rate(std::string("nolt/whole/") + clients);
    const double nginx = rate(std::string("nginx/whole/") + clients);
    printf("whole file, %s client(s): NoltFetch %.0f MB/s, nginx %.0f MB/s, ratio %.2f\n",
           clients, nolt, nginx, nginx > 0 ? nolt / nginx : 0.0);
  }
  const double nolt = P99(g_tally["nolt/range"].micros);
  const double nginx = P99(g_tally["nginx/range"].micros);
  printf("bytes=0-99 p99: NoltFetch %.0f us, nginx %.0f us, ratio %.2f\n", nolt, nginx,
         nginx > 0 ? nolt / nginx : 0.0);
  const double loaded = P99(g_tally["progress/loaded"].micros);
  const double idle = P99(g_tally["progress/idle"].micros);
  printf("progress p99: %.0f us while 64 downloads run, %.0f us without, ratio %.2f\n", loaded,
         idle, idle > 0 ? loaded / idle : 0.0);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before the fork so that the child inherits it: writing to a closed pipe or socket then
  // returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  Bed bed;
  g_bed = &bed;
  if (!MakeFile(bed)) return 1;
  int up[2], down[2];
  // "up" brings the port from the child; on "down" only the closing matters. O_CLOEXEC keeps both
  // out of nginx: a copy of down[1] held there would keep the child serving, and main waits for
  // the child before it stops nginx.
  if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return 1;
  // Forked before the benchmark threads exist, as a fork copies only the calling thread.
  const pid_t child = fork();
  if (child == 0) {
    close(up[0]);
    // Without this the child would hold the write end of its own pipe and never see the parent
    // close it.
    close(down[1]);
    exit(RunNoltServer(bed, up[1], down[0]));  // exit: the child's own database server stops
  }
  // Leaves the child as the only writer, so the read below ends even if the child exits without
  // reporting.
  close(up[1]);
  close(down[0]);
  uint16_t port = 0;
  const bool served = read(up[0], &port, sizeof(port)) == sizeof(port) && port != 0;
  bed.noltPort = port;
  bed.noltTarget = NoltTarget(bed);
  int rc = 1;
  if (!served || Fetch(bed.noltPort, bed.noltTarget, "bytes=0-0") != 1) {
    fprintf(stderr, "NoltFetch does not serve the file\n");
  } else if (!StartNginx(bed)) {
    fprintf(stderr, "nginx does not serve the file\n");
  } else {
    // In turns: each round measures both servers, one after the other.
    for (int round = 0; round < 3; ++round) {
      const std::string r = "/round" + std::to_string(round);
      for (bool nolt : {true, false}) {
        const std::string who = nolt ? "nolt" : "nginx";
        // The clients spend much of their time waiting in recv, which CPU time would leave out;
        // hence real time.
        benchmark::RegisterBenchmark(("WholeFile/1client/" + who + r).c_str(), WholeFile, nolt)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("WholeFile/8clients/" + who + r).c_str(), WholeFile, nolt)
            ->Threads(8)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Range0to99/" + who + r).c_str(), First100, nolt)
            ->UseRealTime();
      }
      for (bool loaded : {false, true}) {
        benchmark::RegisterBenchmark(
            ((loaded ? "Progress/64downloads" : "Progress/idle") + r).c_str(), Progress, loaded)
            ->UseRealTime();
      }
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    rc = 0;
  }
  // This is the child's signal to shut down, so it must come before the wait. Failed starts pass
  // through here as well.
  close(down[1]);
  waitpid(child, nullptr, 0);
  // The test matters: kill with -1 would signal every process this user may signal.
  if (bed.nginx > 0) {
    kill(bed.nginx, SIGTERM);
    waitpid(bed.nginx, nullptr, 0);
  }
  // Removed last, once both servers that use the directory have ended.
  fs::remove_all(bed.dir);
  benchmark::Shutdown();
  return rc;
}
