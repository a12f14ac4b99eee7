// What the device download tests run against: a storage disk of the drive map, the Redis
// server of the `redis` fixture, loginsim as the login and platform server (logged in
// through signon), simrec as the recorders, and a context with short worker cycles and a
// clock the test may move forward.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/support/TestProgramCopy.h"
#include "foundation/xRedisClientPool.h"
#include "foundation/xTick.h"
#include "platform/kvlink/tests/support/RedisTestServer.h"
#include "platform/mediaquay/mediaquay.h"
#include "platform/pullkit/pullkit.h"
#include "platform/signon/signon.h"
#include "platform/volwarden/volwarden.h"
#include "platform/win/DriveMap.h"
#include "service/devicedownload/DeviceDownloadContext.h"
#include "service/devicedownload/DownSvrRecords.h"
#include "testbed/loginsim/LoginSimProcess.h"
#include "testbed/simrec/SimRecPattern.h"
#include "testbed/simrec/SimRecProcess.h"

namespace ddtest {

// The test Suite##Test.DISABLED_Name run again from a program copy beside libkvlink.so, so
// that the Redis wrapper finds its library.
#define DD_COPY_TEST(suite, name)                                                          \
  TEST(suite, name) {                                                                      \
    TestProgramCopy copy;                                                                  \
    copy.AddFile(std::string(NOLT_BINARY_DIR) + "/platform/kvlink/libkvlink.so", "libkvlink.so"); \
    EXPECT_TRUE(copy.Passes(#suite "Test.DISABLED_" #name));                               \
  }

template <class Pred>
bool WaitFor(Pred pred, int ms = 10000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

inline std::string Hex(const void* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < len; ++i) {
    text.push_back(digits[p[i] >> 4]);
    text.push_back(digits[p[i] & 15]);
  }
  return text;
}

inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Pattern(const std::string& devicePath, uint64_t size) {
  std::string bytes(size, '\0');
  const uint32_t seed = SimRecPathSeed(devicePath);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(SimRecPatternByte(seed, i));
  return bytes;
}

inline int CountEntries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

struct NullSink : CNetLoginBase {
  void OnLogin(int, int) override {}
  void OnTimer() override {}
  void OnSessionReset() override {}
};

// A platform server request as loginsim printed it.
struct DownRequest {
  int subType = 0;
  bool sessionOk = false;
  std::vector<uint8_t> payload;
};

class DeviceDownloadWorld {
 public:
  DeviceDownloadWorld() {
    std::filesystem::create_directories(std::string(NOLT_BINARY_DIR) + "/tmp");
    std::string pattern = std::string(NOLT_BINARY_DIR) + "/tmp/devdlXXXXXX";
    if (mkdtemp(pattern.data())) m_dir = pattern + "/";
    std::filesystem::create_directories(m_dir + "d");
    std::ofstream(m_dir + "drivemap.ini") << "[DRIVES]\r\nD=" << m_dir << "d\r\n";
    SetDriveMapFile(m_dir + "drivemap.ini");
    const std::string settings = m_dir + "NoltFetchd.ini";
    VOLWARDEN_Initialize(0, settings.c_str(), 0, 1);
    context.stepMs = 20;
    context.pushRetryMs = 1;
    context.now = [this] { return xGetTickCount64() + m_clockShift.load(); };
    context.nextListKey = [this] {
      return "wifidown_test:" + std::to_string(getpid()) + ":" + std::to_string(++m_keys);
    };
    context.getRedisPool = [this] { return m_pool.get(); };
  }

  ~DeviceDownloadWorld() {
    if (m_loggedIn) SIGNON_UnInitialize();
    m_sim.Stop();
    if (m_pool) m_pool->Stop();
    VOLWARDEN_UnInitialize();
    SetDriveMapFile("");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  // Database 2 of the fixture's server; false without it.
  bool StartRedis() {
    const RedisTestServer server = RedisTestServer::Load();
    if (server.port == 0) return false;
    m_pool = std::make_unique<xRedisClientPool>();
    m_pool->StartEx("127.0.0.1", server.port, server.password, 2);
    return m_pool->IsStarted();
  }
  xRedisClientPool* Pool() { return m_pool.get(); }
  // The frame queues' keys this process left on the server.
  int LeftKeys() {
    int left = 0;
    for (int i = 1; i <= m_keys; ++i)
      if (m_pool->ListLen("wifidown_test:" + std::to_string(getpid()) + ":" + std::to_string(i)) > 0)
        ++left;
    return left;
  }

  // loginsim, and a login to it; it is then the platform server too.
  bool StartLogin() {
    if (!login.Start({"--key", "k1"})) return false;
    std::ofstream(m_dir + "signon.ini") << "[NETWORK]\r\nSERVER_IDNO=D9\r\n[SIGNON]\r\nLoginPort="
                                        << login.Port() << "\r\nLoginKey=k1\r\n";
    SIGNON_Initialize(7, "NoltFetchd", 0);
    m_loggedIn = true;
    SIGNON_SetSettingsFile((m_dir + "signon.ini").c_str());
    SIGNON_SetPeriods(10, 50, 200, 500);
    SIGNON_StartLogin(&m_sink);
    return WaitFor([] { return SIGNON_GetLoginSuc() != 0; });
  }

  // A running simrec is replaced.
  bool StartSimRec(const std::string& config) {
    m_sim.Stop();
    if (!m_sim.Start(m_dir, config)) return false;
    MEDIAQUAY_SetDirSvr("127.0.0.1", m_sim.Port());
    PULLKIT_SetDevSvr("127.0.0.1", m_sim.Port());
    return true;
  }
  const std::string& SimOutput() const { return m_sim.Output(); }

  // Queues loginsim's reply to a request sub-type.
  bool Reply(int subType, int result, const void* payload = nullptr, size_t len = 0) {
    return login.Control("down " + std::to_string(subType) + " " + std::to_string(result) + " " +
                         Hex(payload, len));
  }
  bool ReplyClose(int subType) { return login.Control("down " + std::to_string(subType) + " close"); }

  // The next request of the sub-type loginsim received; subType 0 when none came.
  // Requests of other sub-types stay for their own turn.
  DownRequest NextRequest(int subType, int timeoutMs = 10000) {
    std::vector<std::string>& seen = m_seen[subType];
    WaitFor([&] {
      for (std::string& line : Requests(subType)) seen.push_back(std::move(line));
      return !seen.empty();
    }, timeoutMs);
    std::string line;
    if (!seen.empty()) {
      line = seen.front();
      seen.erase(seen.begin());
    }
    DownRequest r;
    if (line.empty()) return r;
    r.subType = subType;
    r.sessionOk = line.find("session=ok") != std::string::npos;
    const size_t last = line.rfind(' ');
    if (line.find("session=") < last) r.payload = FromHex(line.substr(last + 1));
    return r;
  }
  // The requests of the sub-type received and not yet taken.
  std::vector<std::string> Requests(int subType) {
    std::vector<std::string> lines;
    lines.swap(m_seen[subType]);
    for (std::string& line : login.TakeLines("DOWN " + std::to_string(subType) + " "))
      lines.push_back(std::move(line));
    return lines;
  }
  // True when no request of the sub-type comes within the time; others stay queued.
  bool NoRequestWithin(int subType, int ms) {
    std::vector<std::string>& seen = m_seen[subType];
    return !WaitFor([&] {
      for (std::string& line : login.TakeLines("DOWN " + std::to_string(subType) + " "))
        seen.push_back(std::move(line));
      return !seen.empty();
    }, ms);
  }
  // Open descriptors of this process that refer to the world's files.
  std::vector<std::string> OpenWorldFiles() const {
    std::vector<std::string> open;
    for (const std::string& fd : OpenFds())
      if (fd.rfind(m_dir, 0) == 0) open.push_back(fd);
    return open;
  }
  // Open descriptors of this process, by what they are.
  static std::vector<std::string> OpenFds() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      out.push_back(std::filesystem::read_symlink(e.path(), ec).string());
    }
    return out;
  }

  void MoveClock(int64_t ms) { m_clockShift += ms; }
  const std::string& Dir() const { return m_dir; }
  std::string Disk() const { return m_dir + "d/"; }

  DeviceDownloadContext context;
  LoginSimProcess login;

 private:
  std::string m_dir;
  std::unique_ptr<xRedisClientPool> m_pool;
  std::atomic<int64_t> m_clockShift{0};
  std::atomic<int> m_keys{0};
  std::map<int, std::vector<std::string>> m_seen;
  SimRecProcess m_sim;
  NullSink m_sink;
  bool m_loggedIn = false;
};

// The local date `days` days before today (negative: after).
inline SYSTEMTIME DaysAgo(int days) {
  const time_t at = time(nullptr) - static_cast<time_t>(days) * 86400;
  tm local{};
  localtime_r(&at, &local);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(local.tm_year + 1900);
  t.wMonth = static_cast<WORD>(local.tm_mon + 1);
  t.wDay = static_cast<WORD>(local.tm_mday);
  t.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  return t;
}

inline SYSTEMTIME Today() { return DaysAgo(0); }

inline std::string DateText(const SYSTEMTIME& t) {
  char text[16];
  snprintf(text, sizeof text, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
  return text;
}

}  // namespace ddtest
