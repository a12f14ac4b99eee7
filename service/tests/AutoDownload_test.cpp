// label: e2e
// fixtures: mariadb
// link: testdb testbed_loginsim testbed_simrec
// The staged NoltFetchd with the real database, loginsim, simrec and SpoolScribe, no client
// involved: plans of online devices lead to searches and 64 downloads at once; the status
// request lists them; a stop ends every job; a restart after a kill resumes each file to
// the recorder's bytes and fetches nothing that had finished.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "foundation/tests/support/ProcCmdline.h"
#include "platform/netwire/DownRecInfo.h"
#include "service/tests/support/StagedService.h"
#include "testbed/simrec/SimRecPattern.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 8;
constexpr int kFilesPerDevice = 8;
constexpr uint64_t kFileSize = 1 << 20;

std::string Today() { return StagedService::Today(); }

std::string Idno(int d) { return std::to_string(30001 + d); }
std::string DevicePath(int f) { return "/sd/rec/f" + std::to_string(f) + ".mp4"; }

// True when the file holds the recorder's bytes of the path, whole.
bool SameAsRecorder(const std::string& file, const std::string& devicePath) {
  std::ifstream in(file, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (got.size() != kFileSize) return false;
  std::string want(kFileSize, '\0');
  SimRecFillPattern(SimRecPathSeed(devicePath), 0, want.data(), kFileSize);
  return got == want;
}

// Writer programs of the installation and mailboxes of the test's devices still there.
int LeftoverWriters(const std::string& inst) {
  return static_cast<int>(PidsWithCmdline({inst + "bin/SpoolScribe"}).size());
}
int LeftoverMailboxes() {
  int n = 0;
  const std::string prefix = "nolt." + std::to_string(geteuid()) + ".3000";
  for (const auto& e : fs::directory_iterator("/dev/shm"))
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}

class AutoDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc_.Install()) << svc_.Error();
    for (int d = 0; d < kDevices; ++d) ASSERT_TRUE(svc_.AddPlannedDevice(Idno(d)));
  }

  std::string Inst() const { return svc_.Inst(); }
  std::string Stored(int d, int f) const {
    return Inst() + "disk1/gStorage/RECORD_FILE/Car " + Idno(d) + "(" + Idno(d) + ")/" + Today() + "/f" +
           std::to_string(f) + ".mp4";
  }

  // simrec serving every device's files at `rate` bytes per second a transfer (0: full
  // speed), loginsim naming it, and the service logged in to loginsim.
  std::unique_ptr<SpawnedProgram> Start(uint64_t rate) {
    std::string config;
    for (int d = 0; d < kDevices; ++d) {
      config += "device " + Idno(d) + (rate ? " rate=" + std::to_string(rate) : "") + "\n";
      for (int f = 0; f < kFilesPerDevice; ++f)
        config += "file " + Idno(d) + " path=" + DevicePath(f) + " date=" + Today() + " begin=01:00:0" +
                  std::to_string(f) + " end=01:10:00 size=" + std::to_string(kFileSize) + "\n";
    }
    auto p = svc_.Start(config, "MaxDay=1\r\nMode=1\r\nMaxFile=64\r\nFilePreDevice=8\r\n");
    EXPECT_TRUE(p) << svc_.Error();
    return p;
  }

  // The status reply: the device count and one record per running download.
  bool Status(int* devices, std::vector<DownRecInfo>* records) {
    RawMsgClient client(svc_.ClientPort());
    if (!client.Send(0x44, 13, "")) return false;
    RawReply r = client.Read();
    if (!r.ok || r.subType != 14 || r.payload.size() < 8) return false;
    int32_t counts[2];
    memcpy(counts, r.payload.data(), sizeof counts);
    if (r.payload.size() != 8 + sizeof(DownRecInfo) * static_cast<size_t>(counts[1])) return false;
    *devices = counts[0];
    records->resize(static_cast<size_t>(counts[1]));
    if (counts[1] > 0) memcpy(records->data(), r.payload.data() + 8, r.payload.size() - 8);
    return true;
  }
  bool WaitFor(SpawnedProgram& p, const std::function<bool()>& done, int ms) {
    return StagedService::WaitFor(p, done, ms);
  }
  long long Finished() { return db_.Number("select count(*) from down_file where Status=1 and TaskType=1"); }

  StagedService svc_;
  testdb::TestDatabase& db_ = svc_.db();
};

TEST_F(AutoDownload, SixtyFourDownloadsAreListedStoppedAndResumedToTheRecordersBytes) {
  const int total = kDevices * kFilesPerDevice;
  // Slow transfers: every file is still running when the last one starts.
  auto p = Start(16384);
  ASSERT_TRUE(p);
  std::vector<DownRecInfo> records;
  int devices = 0;
  ASSERT_TRUE(WaitFor(*p, [&] { return Status(&devices, &records) && records.size() == 64u; }, 90000))
      << records.size() << " running\n" << p->Output();
  EXPECT_EQ(devices, kDevices);
  std::map<std::string, uint32_t> before;
  for (const DownRecInfo& r : records) {
    EXPECT_EQ(r.dwFileLen, kFileSize);
    before[std::string(r.szDevIDNO) + r.szDevFile] = r.dwDownLen;
  }
  EXPECT_EQ(before.size(), 64u) << "one record per file";
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  ASSERT_TRUE(Status(&devices, &records));
  int grown = 0;
  for (const DownRecInfo& r : records) grown += r.dwDownLen > before[std::string(r.szDevIDNO) + r.szDevFile];
  EXPECT_GE(grown, 60) << "lengths grow between polls";
  EXPECT_GT(db_.Number("select count(*) from down_file_progress_mem where DownLength>0"), 0);

  // A stop ends every job, writes the progress and leaves no writer or mailbox.
  const auto stopAt = Clock::now();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10000), 0) << p->Output();
  EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(10));
  EXPECT_TRUE(WaitFor(*p, [&] { return LeftoverWriters(Inst()) == 0; }, 3000));
  EXPECT_EQ(LeftoverMailboxes(), 0);
  p.reset();

  // Full speed now; killed once some files have finished.
  p = Start(0);
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitFor(*p, [&] { return Finished() >= 8; }, 90000)) << p->Output();
  p->Signal(SIGKILL);
  p->Wait(5000);
  p.reset();
  std::map<std::string, fs::file_time_type> complete;
  for (int d = 0; d < kDevices; ++d)
    for (int f = 0; f < kFilesPerDevice; ++f) {
      std::error_code ec;
      if (fs::file_size(Stored(d, f), ec) == kFileSize && !ec) complete[Stored(d, f)] = fs::last_write_time(Stored(d, f));
    }
  EXPECT_GE(complete.size(), 8u);

  // The restart resumes the rest; a file that was whole is not written again.
  p = Start(0);
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitFor(*p, [&] { return Finished() == total; }, 120000))
      << Finished() << " finished\n" << p->Output();
  for (int d = 0; d < kDevices; ++d)
    for (int f = 0; f < kFilesPerDevice; ++f)
      EXPECT_TRUE(SameAsRecorder(Stored(d, f), DevicePath(f))) << Stored(d, f);
  for (const auto& [file, written] : complete) EXPECT_EQ(fs::last_write_time(file), written) << file;
  EXPECT_EQ(db_.Number("select count(*) from down_file where Status=1 and FileLength=" +
                       std::to_string(kFileSize)),
            total);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(10000), 0);
}

}  // namespace
