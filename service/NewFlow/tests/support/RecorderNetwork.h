// For the download tests and benchmarks: the recorder network as the service meets it.
// simrec serves the recorders; loginsim is the platform server whose address the service
// takes as its media directory, and it names simrec as the gateway. Storage is one drive
// (D) of the drive map in a temporary folder.
#pragma once

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tests/support/ProcCmdline.h"
#include "foundation/xTextConvert.h"
#include "platform/mediaquay/mediaquay.h"
#include "platform/pullkit/pullkit.h"
#include "platform/volwarden/volwarden.h"
#include "platform/win/DriveMap.h"
#include "platform/win/PrivateProfile.h"
#include "service/NewFlow/CDownloadJob.h"
#include "service/NewFlow/CFileListManager.h"
#include "testbed/loginsim/LoginSimProcess.h"
#include "testbed/simrec/SimRecPattern.h"
#include "testbed/simrec/SimRecProcess.h"

class RecorderNetwork {
 public:
  RecorderNetwork() {
    static int serial = 0;
    m_dir = std::filesystem::temp_directory_path() /
            ("nolt_recnet_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "d");
    std::ofstream(m_dir / "drivemap.ini") << "[DRIVES]\r\nD=" << (m_dir / "d").string() << "\r\n";
    SetDriveMapFile((m_dir / "drivemap.ini").string());
    const std::string settings = (m_dir / "NoltFetchd.ini").string();
    std::ofstream(settings) << "[VOLWARDEN]\r\nMinFreeMB=1\r\n";
    VOLWARDEN_Initialize(0, settings.c_str(), 0, 1);
    PULLKIT_Initialize(0, 1);
    PULLKIT_SetDevSvr("", 0);  // only the media directory names the way
    CFileListManager::GetInstance();
  }
  ~RecorderNetwork() {
    PULLKIT_UnInitialize();
    CFileListManager::DeleteInstance();
    VOLWARDEN_UnInitialize();
    SetDriveMapFile("");
    m_login.Kill();
    m_simrec.Stop();
    std::filesystem::remove_all(m_dir);
  }
  RecorderNetwork(const RecorderNetwork&) = delete;
  RecorderNetwork& operator=(const RecorderNetwork&) = delete;

  // simrec with the config, and loginsim naming it as the gateway (none: no gateway).
  bool Start(const std::string& config, bool gateway = true) {
    m_login.Kill();
    if (!m_simrec.Start(m_dir.string(), config)) return false;
    std::vector<std::string> options;
    if (gateway) options = {"--gateway", "127.0.0.1:" + std::to_string(m_simrec.Port())};
    if (!m_login.Start(options)) return false;
    MEDIAQUAY_SetDirSvr("127.0.0.1", m_login.Port());
    return true;
  }

  std::string Dir() const { return m_dir.string(); }
  std::string StorageRoot() const { return (m_dir / "d").string(); }

  static std::string WriterProgram() { return std::string(NOLT_BINARY_DIR) + "/tools/spoolscribe/SpoolScribe"; }

  // SHA-256 of a file's bytes [from, to), or of simrec's pattern content of a device path.
  static std::string FileSha256(const std::string& path, uint64_t from = 0, uint64_t to = UINT64_MAX) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    Digest d;
    std::vector<char> buf(1 << 20);
    for (uint64_t left = to - from; left > 0 && in;) {
      in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(buf.size(), left)));
      const std::streamsize n = in.gcount();
      if (n <= 0) break;
      d.Add(buf.data(), static_cast<size_t>(n));
      left -= static_cast<uint64_t>(n);
    }
    return d.Hex();
  }
  static std::string PatternSha256(const std::string& devicePath, uint64_t from, uint64_t to) {
    Digest d;
    std::vector<char> buf(1 << 20);
    const uint32_t seed = SimRecPathSeed(devicePath);
    for (uint64_t at = from; at < to;) {
      const uint64_t n = std::min<uint64_t>(buf.size(), to - at);
      SimRecFillPattern(seed, at, buf.data(), n);
      d.Add(buf.data(), n);
      at += n;
    }
    return d.Hex();
  }
  static void WritePattern(const std::string& path, const std::string& devicePath, uint64_t from, uint64_t to) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) out.open(path, std::ios::binary | std::ios::out);
    out.seekp(static_cast<std::streamoff>(from));
    std::vector<char> buf(1 << 20);
    for (uint64_t at = from; at < to;) {
      const uint64_t n = std::min<uint64_t>(buf.size(), to - at);
      SimRecFillPattern(SimRecPathSeed(devicePath), at, buf.data(), n);
      out.write(buf.data(), static_cast<std::streamsize>(n));
      at += n;
    }
  }
  static int64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
  static void SetProgress(const std::wstring& file, const std::wstring& key, int64_t value) {
    WritePrivateProfileStringW(L"FILELIST", key.c_str(), std::to_wstring(value).c_str(), file.c_str());
  }
  static int64_t Progress(const std::wstring& file, const std::wstring& key) {
    wchar_t text[64] = {};
    GetPrivateProfileStringW(L"FILELIST", key.c_str(), L"", text, 64, file.c_str());
    return std::wcstoll(text, nullptr, 10);
  }

  // Process ids of writer programs whose command line names the mailbox.
  static std::vector<pid_t> WritersOf(const std::string& mailboxKey) {
    return PidsWithCmdline({"SpoolScribe", mailboxKey});
  }

  // Polls the condition every 10 ms; false when it is still false after ms.
  static bool WaitFor(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    void Add(const void* data, size_t n) { EVP_DigestUpdate(ctx, data, n); }
    std::string Hex() {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned len = 0;
      EVP_DigestFinal_ex(ctx, md, &len);
      static const char* digits = "0123456789abcdef";
      std::string hex;
      for (unsigned i = 0; i < len; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
      }
      return hex;
    }
  };

  std::filesystem::path m_dir;
  SimRecProcess m_simrec;
  LoginSimProcess m_login;
};

// The owner of the jobs in the tests: records what the jobs tell it.
class TestJobOwner : public IDownloadJobOwner {
 public:
  void OnJobStartup(CDownloadJobStartup*, int result) override { startups.push_back(result); }
  void OnRecordExisting(CDownloadJob*) override { ++existing; }
  void RequestQueueFlush() override { ++flushRequests; }
  std::wstring GetWriterProgram() override { return xUtf8ToWide(program); }

  std::vector<int> startups;
  int existing = 0;
  std::atomic<int> flushRequests{0};
  std::string program = RecorderNetwork::WriterProgram();
};
