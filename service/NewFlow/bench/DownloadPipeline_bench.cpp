// The whole-file download pipeline beside its peer: simrec serves a recording from memory,
// the job takes its blocks through pullkit into the mailbox, SpoolScribe writes the file
// (syncing when it records progress); beside it curl fetches the same bytes from nginx on
// loopback into a file on the same file system, plain and with one sync at the end. Also 16
// downloads at once, with the service's and the writers' resident memory per download.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "service/NewFlow/CDownloadJobStartup.h"
#include "service/NewFlow/CFileQueueItem.h"
#include "service/NewFlow/tests/support/RecorderNetwork.h"

extern char** environ;

namespace {

constexpr uint64_t kOneFile = uint64_t{1} << 30;
// The sixteen files of 128 MiB make 2 GiB per iteration, against 1 GiB for the single file.
constexpr int kMany = 16;
constexpr uint64_t kManyFile = uint64_t{128} << 20;
constexpr char kDevice[] = "10001";

std::string DevicePath(int i) { return "/mnt/sd1/record/bench_" + std::to_string(i) + ".264"; }

// File 0 is the large one for the single download; files 1 to 16 are for the parallel run. The
// numbers are also used in the nginx file names, so both benchmarks pick files the same way.
std::string SimrecConfig() {
  std::string config = std::string("device ") + kDevice + "\n";
  auto file = [&](int i, uint64_t size) {
    config += std::string("file ") + kDevice + " path=" + DevicePath(i) +
              " date=2024-05-20 begin=01:00:00 end=01:10:00 size=" + std::to_string(size) + "\n";
  };
  file(0, kOneFile);
  for (int i = 1; i <= kMany; ++i) file(i, kManyFile);
  return config;
}

// Describes the same file as SimrecConfig: 01:00:00 is second 3600, 01:10:00 is second 4200, and
// the year 2024 is stored as 24. The size must fit 32 bits, which 1 GiB does.
QueueFileInfo Record(int i, uint64_t size) {
  QueueFileInfo r;
  r.Zero();
  r.SetFilePath(DevicePath(i));
  r.SetDevIDNO(kDevice);
  r.Year = 24;
  r.Month = 5;
  r.Day = 20;
  r.BeginSecond = 3600;
  r.EndSecond = 4200;
  r.FileLength = static_cast<uint32_t>(size);
  r.FileAttr = 2;
  r.TaskType = 3;
  r.TaskID = i;
  return r;
}

// Kilobytes of a /proc status line ("VmRSS:") or of smaps_rollup ("Pss:").
int64_t ProcKb(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The field must open the line, colon included. atoll skips the blanks after it and stops at
    // the unit, so "VmRSS:   2048 kB" gives 2048. A process that has already ended has no file to
    // read and counts as 0.
    if (line.compare(0, field.size(), field) == 0) return std::atoll(line.c_str() + field.size());
  }
  return 0;
}

// Waits for the program and returns its exit code; -1 stands for a failed start or an end by
// signal. The argument pointers borrow the strings of args, which outlive the call.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns without waiting, so the caller has to end and reap the process, as the Bench destructor
// does for nginx.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  return pid;
}

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which makes the kernel choose a free one; getsockname then reads
  // it back. The socket is closed so that nginx can bind the port.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The recorder network, the storage disk and nginx with the same bytes, once per run.
class Bench {
 public:
  static Bench& Get() {
    static Bench* bench = new Bench;
    return *bench;
  }
  bool ok = false;
  RecorderNetwork net;
  TestJobOwner owner;
  std::string www;
  uint16_t nginxPort = 0;

  ~Bench() {
    // The test matters because kill with -1, the initial value, would signal all processes this
    // user may signal. The wait ends nginx before the members, net among them, are destroyed.
    if (nginx > 0) {
      kill(nginx, SIGTERM);
      waitpid(nginx, nullptr, 0);
    }
  }

 private:
  Bench() {
    if (!net.Start(SimrecConfig())) return;
    www = net.Dir() + "/www";
    std::filesystem::create_directories(www);
    std::filesystem::create_directories(net.Dir() + "/nginx/logs");
    RecorderNetwork::WritePattern(www + "/bench_0.264", DevicePath(0), 0, kOneFile);
    for (int i = 1; i <= kMany; ++i) RecorderNetwork::WritePattern(www + "/bench_" + std::to_string(i) + ".264", DevicePath(i), 0, kManyFile);
    nginxPort = FreePort();
    // With daemon and master process off, the spawned process is itself the server, so its pid is
    // the one to signal and wait for at the end.
    std::ofstream(net.Dir() + "/nginx/nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << net.Dir()
        << "/nginx/logs/error.log;\npid " << net.Dir() << "/nginx/nginx.pid;\n"
        << "events { worker_connections 256; }\nhttp { access_log off; sendfile on; "
        << "client_body_temp_path " << net.Dir() << "/nginx/body; proxy_temp_path " << net.Dir()
        << "/nginx/proxy; fastcgi_temp_path " << net.Dir() << "/nginx/fcgi; uwsgi_temp_path " << net.Dir()
        << "/nginx/uwsgi; scgi_temp_path " << net.Dir() << "/nginx/scgi;\n"
        << "server { listen 127.0.0.1:" << nginxPort << "; root " << www << "; } }\n";
    nginx = Spawn({"nginx", "-p", net.Dir() + "/nginx/", "-c", net.Dir() + "/nginx/nginx.conf"});
    // nginx needs a moment before it listens, so curl is retried until it succeeds. The range 0-0
    // asks for one byte instead of the whole 128 MiB file.
    ok = nginx > 0 && RecorderNetwork::WaitFor(
                          [&] { return Run({"curl", "-s", "-o", "/dev/null", "--range", "0-0", Url(1)}) == 0; }, 10000);
    // Get holds a plain pointer, which has no destruction of its own at exit, so this handler runs
    // the destructor that stops nginx.
    std::atexit([] { delete &Get(); });
  }

 public:
  std::string Url(int i) const {
    return "http://127.0.0.1:" + std::to_string(nginxPort) + "/bench_" + std::to_string(i) + ".264";
  }
  pid_t nginx = -1;
};

// Samples the service's resident memory and the writers' while downloads run.
class MemorySampler {
 public:
  explicit MemorySampler(std::vector<std::string> keys) : m_keys(std::move(keys)) {
    // Taken before the thread starts; the service figure is the growth above this value.
    m_base = ProcKb("/proc/self/status", "VmRSS:");
    m_thread = std::thread([this] {
      while (!m_stop) {
        const int64_t self = ProcKb("/proc/self/status", "VmRSS:") - m_base;
        int64_t rss = 0, pss = 0, writers = 0;
        for (const std::string& key : m_keys) {
          for (pid_t pid : RecorderNetwork::WritersOf(key)) {
            rss += ProcKb("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
            pss += ProcKb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
            ++writers;
          }
        }
        // Samples without a live writer are dropped, which also avoids a division by zero.
        if (writers > 0) {
          m_service = std::max(m_service.load(), self);
          // The average over the live writers of this sample, kept when it is the highest so far:
          // writers of 4096 and 6144 KB count as 5120. A plain load and store is enough, as this
          // thread alone writes the peaks.
          m_writerRss = std::max(m_writerRss.load(), rss / writers);
          m_writerPss = std::max(m_writerPss.load(), pss / writers);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~MemorySampler() { Stop(); }
  void Stop() {
    m_stop = true;
    // Download stops the sampler and the destructor does so again; the test makes the second call
    // do nothing.
    if (m_thread.joinable()) m_thread.join();
  }
  int64_t ServiceKb() const { return m_service; }
  int64_t WriterRssKb() const { return m_writerRss; }
  int64_t WriterPssKb() const { return m_writerPss; }

 private:
  std::vector<std::string> m_keys;
  int64_t m_base = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_service{0}, m_writerRss{0}, m_writerPss{0};
  std::thread m_thread;
};

void ClearStorage(Bench& b) { std::filesystem::remove_all(b.net.StorageRoot() + "/gStorage"); }

// count downloads at once through the jobs; false when one did not finish.
bool Download(Bench& b, int first, int count, uint64_t size, MemorySampler** sampler) {
  // Declared before jobs so that it is destroyed after them: the startup that makes a job is given
  // a raw pointer to its item.
  std::vector<std::unique_ptr<CFileQueueItem>> items;
  std::vector<std::unique_ptr<CDownloadJob>> jobs;
  std::vector<std::string> keys;
  for (int i = first; i < first + count; ++i) {
    const QueueFileInfo r = Record(i, size);
    items.push_back(std::make_unique<CFileQueueItem>(r.GetDayKey(), kDevice, "Bench"));
    items.back()->SetQueueFileInfo(r);
    CDownloadJobStartup startup(items.back().get(), &b.owner);
    // On this return *sampler is not set, so the caller must pass in a null pointer and test it
    // afterwards.
    if (startup.Startup() != 1) return false;
    jobs.emplace_back(startup.TakeJob());
    keys.push_back(jobs.back()->GetMailboxKey());
  }
  auto memory = std::make_unique<MemorySampler>(keys);
  bool done = true;
  // WaitFor stands left of the &&, so the remaining jobs are still waited for after one has timed
  // out.
  for (auto& job : jobs) done = RecorderNetwork::WaitFor([&] { return job->IsEnded(); }, 600000) && done;
  // Sampling ends before the jobs are closed, so the peaks cover the downloads and not the
  // teardown.
  memory->Stop();
  for (auto& job : jobs) {
    job->StopRecDown();
    job->CloseRecWriter();
    done = done && !job->IsFailed();
  }
  *sampler = memory.release();
  return done;
}

void BM_JobPipeline(benchmark::State& state) {
  Bench& b = Bench::Get();
  if (!b.ok) return state.SkipWithError("recorder network or nginx did not start");
  const int count = static_cast<int>(state.range(0));
  const uint64_t size = count == 1 ? kOneFile : kManyFile;
  int64_t service = 0, rss = 0, pss = 0;
  for (auto _ : state) {
    // Removing the files of the previous iteration is not part of the measured time. Starting the
    // jobs and closing them is, since both happen inside Download.
    state.PauseTiming();
    ClearStorage(b);
    state.ResumeTiming();
    MemorySampler* sampler = nullptr;
    if (!Download(b, count == 1 ? 0 : 1, count, size, &sampler)) state.SkipWithError("a download failed");
    std::unique_ptr<MemorySampler> memory(sampler);
    if (memory) {
      service = std::max(service, memory->ServiceKb());
      rss = std::max(rss, memory->WriterRssKb());
      pss = std::max(pss, memory->WriterPssKb());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * count));
  // The service's growth is shared by the jobs, so it is divided by count: 32,768 KB over 16 jobs
  // is 2 MiB. The writer figures are averages per writer already.
  state.counters["service_MiB_per_job"] = static_cast<double>(service) / 1024.0 / count;
  state.counters["writer_RSS_MiB"] = static_cast<double>(rss) / 1024.0;
  state.counters["writer_PSS_MiB"] = static_cast<double>(pss) / 1024.0;
  ClearStorage(b);
}
// Real time is used because the work is done in other threads and processes, which the CPU time of
// the benchmark thread would not show.
BENCHMARK(BM_JobPipeline)->Arg(1)->Arg(kMany)->UseRealTime()->Unit(benchmark::kMillisecond);

// curl from nginx into files on the same file system; with range(1) each file is synced
// once it is complete, as the writer's progress promises.
void BM_CurlFromNginx(benchmark::State& state) {
  Bench& b = Bench::Get();
  if (!b.ok) return state.SkipWithError("recorder network or nginx did not start");
  const int count = static_cast<int>(state.range(0));
  const bool sync = state.range(1) != 0;
  const uint64_t size = count == 1 ? kOneFile : kManyFile;
  const std::string out = b.net.StorageRoot() + "/curl";
  std::filesystem::create_directories(out);
  for (auto _ : state) {
    std::vector<std::thread> curls;
    std::atomic<int> failed{0};
    for (int i = 0; i < count; ++i) {
      const int n = count == 1 ? 0 : i + 1;
      // n is captured by value because it ends with each loop pass; what is captured by reference
      // lives until the joins below.
      curls.emplace_back([&, n] {
        const std::string file = out + "/" + std::to_string(n) + ".264";
        if (Run({"curl", "-s", "-o", file, b.Url(n)}) != 0) ++failed;
        if (sync) {
          // Syncing acts on the file and not on the descriptor that wrote it, so a read-only one
          // opened after curl has exited will do. It runs in the download's thread and counts in
          // the measured time.
          const int fd = open(file.c_str(), O_RDONLY);
          fdatasync(fd);
          close(fd);
        }
      });
    }
    for (auto& t : curls) t.join();
    if (failed) state.SkipWithError("curl failed");
    // The files are removed outside the measured time, and each iteration writes new ones instead
    // of overwriting.
    state.PauseTiming();
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * count));
}
BENCHMARK(BM_CurlFromNginx)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({kMany, 0})
    ->Args({kMany, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
