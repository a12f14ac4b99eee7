// label: e2e
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CMappingWriter.h"
#include "foundation/xTextConvert.h"
#include "platform/win/PrivateProfile.h"
#include "platform/muxcore/tests/support/ToolProcess.h"
#include "platform/muxcore/tests/support/ToolTestDir.h"

namespace {

constexpr uint32_t kCapacity = 0x200000;

std::string Program() { return ToolProcess::BuiltProgram("tools/spoolscribe/SpoolScribe"); }

// Repeatable contents: with seed 1 the first bytes are 7 >> 3 = 0, 138 >> 3 = 17 and 269 >> 3 =
// 33. The pattern repeats every 2048 bytes.
std::string Bytes(size_t count, unsigned seed) {
  std::string data(count, '\0');
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<char>((i * 131 + seed * 7) >> 3);
  return data;
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// One download: the test process is the service that fills the mailbox.
class SpoolScribeTest : public ::testing::Test {
 protected:
  // Process id and serial keep mailbox keys apart between test processes and between calls in one
  // process; a test may call this again for a fresh key. The output's file name is also the entry
  // name that Progress reads.
  void SetUp() override {
    static std::atomic<int> serial{0};
    m_key = "D1-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-ch1.264";
    m_config = m_dir / "FileList_D1_20240105.ini";
    m_output = m_dir / "ch1.264";
  }

  bool OpenMailbox() { return m_mailbox.Open(m_key.c_str(), kCapacity, false); }

  // Open the mailbox first: a writer that finds none exits with -5. The defaults name this test
  // process as the watched service, which stays alive, and a wait of 5000 ms; passing extra
  // replaces both.
  void Start(int64_t length, const std::string& prepare = "0",
             std::vector<std::string> extra = {std::to_string(getpid()), "5000"}) {
    std::vector<std::string> args = {m_key, m_config, m_output, std::to_string(length), prepare};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(m_process.Start(Program(), args, m_dir / "console.txt"));
  }

  bool Send(const std::string& block) { return m_mailbox.Write(block.data(), block.size(), 5000); }

  uint64_t Progress() {
    wchar_t text[64] = {};
    GetPrivateProfileStringW(L"FILELIST", L"ch1.264", L"", text, 64, xUtf8ToWide(m_config).c_str());
    return std::wcstoull(text, nullptr, 10);
  }
  // Polls for up to 5 s (500 x 10 ms). The record is how a test learns that the other process has
  // taken a block and put it on disk. A failed assertion leaves only this helper, not the calling
  // test.
  void WaitForProgress(uint64_t value) {
    for (int i = 0; i < 500 && Progress() != value; ++i) usleep(10000);
    ASSERT_EQ(Progress(), value);
  }
  void SetProgress(uint64_t value) {
    WritePrivateProfileStringW(L"FILELIST", L"ch1.264", std::to_wstring(value).c_str(),
                               xUtf8ToWide(m_config).c_str());
  }

  ToolTestDir m_dir;
  std::string m_key;
  std::string m_config;
  std::string m_output;
  CMappingWriter m_mailbox;
  ToolProcess m_process;
};

// -1 stands for too few arguments or a bad length, -2 for a bad prepare flag, -4 for an output
// path without a folder or a file name. The test opens no mailbox, yet no case expects -5, so
// these checks come first.
TEST_F(SpoolScribeTest, BadArgumentsEndBeforeAnythingIsOpened) {
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"k", "c.ini", "/tmp/x/a.264", "10"}, -1},
      {{"k", "c.ini", "/tmp/x/a.264", "10x", "0"}, -1},
      {{"k", "c.ini", "/tmp/x/a.264", "", "0"}, -1},
      {{"k", "c.ini", "/tmp/x/a.264", "10", "y"}, -2},
      {{"k", "c.ini", "/tmp/x/a.264", "10", "+"}, -2},
      {{"k", "c.ini", "a.264", "10", "0"}, -4},
      {{"k", "c.ini", "/tmp/x/", "10", "0"}, -4},
  };
  for (const auto& c : cases) {
    ToolProcess process;
    ASSERT_TRUE(process.Start(Program(), c.args, m_dir / "console.txt"));
    EXPECT_EQ(process.Wait(5000), c.code) << c.args[3] << " " << c.args[2];
  }
  EXPECT_EQ(ReadWholeFile(m_dir / "console.txt"), "");  // only a short line prints
  ToolProcess process;
  ASSERT_TRUE(process.Start(Program(), {"k", "c.ini", "/tmp/x/a.264", "10"}, m_dir / "console.txt"));
  EXPECT_EQ(process.Wait(5000), -1);
  EXPECT_EQ(ReadWholeFile(m_dir / "console.txt"),
            "usage: <mapping-key> <config-file> <output-file> <file-length> <is-prepare-file-size>\r\n");
}

TEST_F(SpoolScribeTest, OpenFailuresExitMinus5) {
  Start(10);  // no mailbox
  EXPECT_EQ(m_process.Wait(5000), -5);
  m_output = m_dir / "missing-folder/ch1.264";
  // The mailbox exists now, so only the missing folder can cause the -5: the writer does not
  // create it.
  ASSERT_TRUE(OpenMailbox());
  Start(10);
  EXPECT_EQ(m_process.Wait(5000), -5);
}

TEST_F(SpoolScribeTest, DrainsEveryBlockIntoTheFileAndRecordsTheLength) {
  // More than the 4 MiB write buffer, in blocks of the mailbox's size and smaller.
  const std::string data = Bytes(5 * 1024 * 1024 + 123, 1);
  ASSERT_TRUE(OpenMailbox());
  Start(static_cast<int64_t>(data.size()));
  for (size_t at = 0; at < data.size(); at += kCapacity) ASSERT_TRUE(Send(data.substr(at, kCapacity)));
  EXPECT_EQ(m_process.Wait(10000), 0);
  EXPECT_EQ(ReadWholeFile(m_output), data);
  EXPECT_EQ(Progress(), data.size());
}

TEST_F(SpoolScribeTest, PreparedFileHasItsLengthBeforeTheFirstBlock) {
  ASSERT_TRUE(OpenMailbox());
  Start(300000, "1");
  // No block is sent until the length is seen, so it can only come from the preparation.
  for (int i = 0; i < 500 && FileSize(m_output) != 300000; ++i) usleep(10000);
  EXPECT_EQ(FileSize(m_output), 300000);
  const std::string data = Bytes(300000, 2);
  ASSERT_TRUE(Send(data));
  EXPECT_EQ(m_process.Wait(10000), 0);
  EXPECT_EQ(ReadWholeFile(m_output), data);
}

TEST_F(SpoolScribeTest, ResumesAtTheRecordedOffset) {
  const std::string data = Bytes(100000, 3);
  // 40100 bytes on disk against a record of 40000: the 60000 bytes sent must land on the x's.
  // Appending would give 100100 bytes.
  WriteWholeFile(m_output, data.substr(0, 40000) + std::string(100, 'x'));  // stale tail
  SetProgress(40000);
  ASSERT_TRUE(OpenMailbox());
  Start(100000);
  ASSERT_TRUE(Send(data.substr(40000)));
  EXPECT_EQ(m_process.Wait(10000), 0);
  EXPECT_EQ(ReadWholeFile(m_output), data);
  EXPECT_EQ(Progress(), 100000u);
}

// A record equal to the length ends in 0 with no block sent; one byte more ends in -5.
TEST_F(SpoolScribeTest, RecordedLengthDecidesWithoutReading) {
  const struct {
    uint64_t recorded;
    int code;
  } cases[] = {{1000, 0}, {1001, -5}};
  for (const auto& c : cases) {
    SetProgress(c.recorded);
    CMappingWriter mailbox;
    ASSERT_TRUE(mailbox.Open(m_key.c_str(), kCapacity, false));
    ToolProcess process;
    ASSERT_TRUE(process.Start(Program(), {m_key, m_config, m_output, "1000", "0"}, m_dir / "out.txt"));
    EXPECT_EQ(process.Wait(5000), c.code) << c.recorded;
    // Once the mailbox is closed even the record of 1000 gives -5, so the writer opens the mailbox
    // before it lets the record decide.
    mailbox.Close();
    // The mailbox must still be there.
    ASSERT_TRUE(process.Start(Program(), {m_key, m_config, m_output, "1000", "0"}, m_dir / "out.txt"));
    EXPECT_EQ(process.Wait(5000), -5) << c.recorded;
    m_key += "x";
  }
}

TEST_F(SpoolScribeTest, SilenceTerminateAndEmptyBlockEndTheFeed) {
  const std::string block = Bytes(70000, 4);
  enum Ending { kSilence, kTerminate, kEmptyBlock };
  for (Ending ending : {kSilence, kTerminate, kEmptyBlock}) {
    SetUp();
    CMappingWriter mailbox;
    ASSERT_TRUE(mailbox.Open(m_key.c_str(), kCapacity, false));
    ToolProcess process;
    ASSERT_TRUE(process.Start(Program(), {m_key, m_config, m_output, "1000000", "0", "bad-pid", "400"},
                              m_dir / "out.txt"));
    ASSERT_TRUE(mailbox.Write(block.data(), block.size(), 5000));
    WaitForProgress(block.size());
    if (ending == kTerminate) mailbox.NotifyTerminate();
    if (ending == kEmptyBlock) mailbox.Write("", 0, 5000);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(process.Wait(5000), -7) << ending;
    if (ending != kSilence) {
      // Below the 400 ms wait, so these two endings must be noticed as they come and not by the
      // timeout.
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    }
    // What was taken is on disk and recorded.
    EXPECT_EQ(Progress(), block.size()) << ending;
    EXPECT_EQ(ReadWholeFile(m_output), block) << ending;
    // The rounds share both paths. A record of 70000 left behind would make the next writer resume
    // there and satisfy WaitForProgress too early.
    std::remove(m_output.c_str());
    std::remove(m_config.c_str());
  }
}

TEST_F(SpoolScribeTest, ZeroWaitEndsAtOnceWhenNoBlockWaits) {
  ASSERT_TRUE(OpenMailbox());
  Start(1000, "0", {"", "0"});
  EXPECT_EQ(m_process.Wait(3000), -7);
}

// 75000 is short of 100000, so the writer goes on; the second block reaches 150000 and is kept
// whole, not cut at the length. The exit code -5 reports the excess.
TEST_F(SpoolScribeTest, BlocksBeyondTheLengthAreWrittenAndReported) {
  const std::string data = Bytes(150000, 5);
  ASSERT_TRUE(OpenMailbox());
  Start(100000);
  ASSERT_TRUE(Send(data.substr(0, 75000)));
  ASSERT_TRUE(Send(data.substr(75000)));
  EXPECT_EQ(m_process.Wait(5000), -5);
  EXPECT_EQ(ReadWholeFile(m_output), data);
  EXPECT_EQ(Progress(), data.size());
}

TEST_F(SpoolScribeTest, BlockTakenAfterTheServiceEndedIsNotWritten) {
  ToolProcess service;  // stands for the service process the writer watches
  ASSERT_TRUE(service.Start("/bin/sleep", {"30"}, m_dir / "sleep.txt"));
  const std::string data = Bytes(200000, 6);
  ASSERT_TRUE(OpenMailbox());
  Start(200000, "0", {std::to_string(service.Pid()), "5000"});
  ASSERT_TRUE(Send(data.substr(0, 50000)));
  WaitForProgress(50000);
  service.Kill();
  // The process must be gone before the next block is sent, or the writer could still see it alive
  // when it takes that block.
  service.Wait(5000);
  ASSERT_TRUE(Send(data.substr(50000, 50000)));
  EXPECT_EQ(m_process.Wait(5000), -8);
  EXPECT_EQ(ReadWholeFile(m_output), data.substr(0, 50000));
  EXPECT_EQ(Progress(), 50000u);
}

// The service may terminate the writer at any moment; the next run resumes at the recorded
// offset, so the record must never count bytes that are not in the file.
TEST_F(SpoolScribeTest, ProgressNeverCountsBytesNotOnDisk) {
  const std::string data = Bytes(3 * 1024 * 1024, 7);
  ASSERT_TRUE(OpenMailbox());
  Start(static_cast<int64_t>(data.size()));
  ASSERT_TRUE(Send(data.substr(0, 1000000)));
  WaitForProgress(1000000);  // the first block is flushed and recorded at once
  // Within the next second: taken and buffered, not yet on disk.
  ASSERT_TRUE(Send(data.substr(1000000, 500000)));
  ASSERT_TRUE(Send(data.substr(1500000, 500000)));
  // Time for the writer to take both blocks. Their 1000000 bytes fit in its 4 MiB buffer, so the
  // kill should hit while they are in memory.
  usleep(100000);
  m_process.Kill();
  m_process.Wait(5000);
  const uint64_t recorded = Progress();
  // Not an exact value: on a slow machine a later flush may have moved the record on.
  EXPECT_GE(recorded, 1000000u);
  ASSERT_GE(FileSize(m_output), static_cast<int64_t>(recorded));
  EXPECT_EQ(ReadWholeFile(m_output).substr(0, recorded), data.substr(0, recorded));

  // The next attempt: the service restarts the download at the recorded offset.
  m_mailbox.Close();
  ASSERT_TRUE(OpenMailbox());
  Start(static_cast<int64_t>(data.size()));
  ASSERT_TRUE(Send(data.substr(recorded, kCapacity)));
  ASSERT_TRUE(Send(data.substr(recorded + kCapacity)));
  EXPECT_EQ(m_process.Wait(10000), 0);
  EXPECT_EQ(ReadWholeFile(m_output), data);
}

// A disk that fills up: the block that cannot be written out is refused, and the record
// stays at what is on disk.
TEST_F(SpoolScribeTest, FullDiskRefusesTheBlockAndRecordsOnlyWhatIsOnDisk) {
  constexpr int64_t kLimit = 3 * 1024 * 1024;
  const std::string data = Bytes(10 * 1024 * 1024, 8);
  signal(SIGXFSZ, SIG_IGN);  // inherited: writes past the limit fail instead of killing
  ASSERT_TRUE(OpenMailbox());
  // prlimit puts the limit on itself and then becomes the writer, so Wait gives the writer's exit
  // code.
  ASSERT_TRUE(m_process.Start("/usr/bin/prlimit",
                              {"--fsize=" + std::to_string(kLimit), "--", Program(), m_key, m_config,
                               m_output, std::to_string(data.size()), "0", std::to_string(getpid()), "5000"},
                              m_dir / "console.txt"));
  // Wait(0) only polls. The writer may end before all five blocks are sent, so the loop stops then
  // and the result of Send is ignored.
  for (size_t at = 0; at < data.size() && m_process.Wait(0) == ToolProcess::kNotEnded; at += kCapacity) {
    Send(data.substr(at, kCapacity));
    // Gets the first block on disk by itself; buffered together with later ones it could be lost
    // in the same failed write.
    if (at == 0) WaitForProgress(kCapacity);
  }
  EXPECT_EQ(m_process.Wait(10000), -9);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(Progress(), kCapacity);
  // There is room for 1 MiB more under the limit, so the failing write may land in part; the file
  // must still end at the recorded 2 MiB.
  EXPECT_EQ(ReadWholeFile(m_output), data.substr(0, kCapacity));
  EXPECT_EQ(ReadWholeFile(m_dir / "console.txt"), "");  // prints nothing, logs nothing
  std::error_code ec;
  const std::string logs = std::string(NOLT_BINARY_DIR) + "/tools/spoolscribe/Log";
  // If the log folder does not exist, ec takes the error and the loop has no entries. Searching
  // for the output path leaves other runs' lines out of it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec)) {
    EXPECT_EQ(ReadWholeFile(entry.path()).find(m_output), std::string::npos) << entry.path();
  }
}

}  // namespace
