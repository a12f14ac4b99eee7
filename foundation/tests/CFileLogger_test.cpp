/*
 * Exercises a file logger driven by a LOG.INI in a temporary folder, then the hex dump and console
 * print helpers. Most tests build a logger, write lines and read the whole log folder back, so
 * they check the files themselves and not the logger's own state. They cover the level filter and
 * its timed reload, folder, file and line formats, cutting of long text, rollover by size, and
 * many threads writing at once. The settings file has to exist before the logger first reads it,
 * which is why the fixture writes it first.
 */
#include "foundation/CFileLogger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/ConsolePrint.h"
#include "platform/win/tests/support/TestDir.h"

namespace {

namespace fs = std::filesystem;

class CFileLoggerTest : public ::testing::Test {
 protected:
  // A null logIni leaves LOG.INI as it is, so a second logger in the same test sees the settings
  // written for the first. Echo is off to keep test output readable.
  std::unique_ptr<CFileLogger> MakeLogger(const char* logIni, int instance = 0) {
    if (logIni) dir.Write("LOG.INI", logIni);
    auto log = std::make_unique<CFileLogger>(dir.path(), "Prog", instance);
    log->SetConsoleEcho(false);
    return log;
  }
  // A missing folder counts as no files, which lets a test check that nothing was logged.
  // Directory order is unspecified, hence the sort.
  std::vector<std::string> Files(const std::string& logDir) const {
    std::vector<std::string> files;
    if (!fs::exists(logDir)) return files;
    for (const auto& e : fs::directory_iterator(logDir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }
  // Every line of every file of the log folder, without its CR LF.
  std::vector<std::string> Lines(const CFileLogger& log) const {
    std::vector<std::string> lines;
    for (const std::string& f : Files(log.GetLogDir())) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string all = ss.str();
      for (size_t pos = 0; pos < all.size();) {
        const size_t end = all.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "line without CR LF";
        // Without this break, end + 2 would wrap around from npos to 1 and the loop would not end.
        if (end == std::string::npos) break;
        lines.push_back(all.substr(pos, end - pos));
        pos = end + 2;
      }
    }
    return lines;
  }
  TestDir dir;
};

TEST_F(CFileLoggerTest, LevelGate) {
  // A message passes when its level is at least LEVEL: with LEVEL=2, level 1 is dropped and level
  // 2 is written.
  struct Case {
    const char* ini;
    bool level1;
    bool level2;
  } cases[] = {
      {"[LOG]\r\nLEVEL=2\r\n", false, true},
      {"[LOG]\r\nLEVEL=3\r\n", false, false},
      {"[LOG]\r\nLEVEL=0\r\n", true, true},
      {"", false, true},  // no key: LEVEL 2
  };
  for (const Case& c : cases) {
    auto log = MakeLogger(c.ini);
    log->WriteLog(1, "one");
    log->WriteLog(2, "two");
    const auto lines = Lines(*log);
    int ones = 0, twos = 0;
    for (const auto& l : lines) {
      // The three spaces separate the time from the text, so the match also shows that nothing
      // stands between them.
      ones += l.ends_with("   one");
      twos += l.ends_with("   two");
    }
    EXPECT_EQ(ones, c.level1 ? 1 : 0) << c.ini;
    EXPECT_EQ(twos, c.level2 ? 1 : 0) << c.ini;
    log->Close();
    // The cases share one log folder; without the removal the next case would count these lines
    // again.
    fs::remove_all(log->GetLogDir());
  }
}

TEST_F(CFileLoggerTest, LevelChangeIsReadAgainAfterThePeriod) {
  auto log = MakeLogger("[LOG]\r\nLEVEL=3\r\n");
  log->SetSettingsPeriodMs(100);
  log->WriteLog(2, "dropped");
  dir.Write("LOG.INI", "[LOG]\r\nLEVEL=1\r\n");
  // The file already allows this message, but the setting read before is still in force until the
  // 100 ms period has passed.
  log->WriteLog(2, "still dropped");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  log->WriteLog(1, "written");
  const auto lines = Lines(*log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("written"));
  EXPECT_EQ(log->GetLevel(), 1);
}

TEST_F(CFileLoggerTest, SizeIsClampedAndFolderCarriesTheInstance) {
  auto log = MakeLogger("[LOG]\r\nSIZE=2000\r\n", 2);
  // The value 2000 from the file is not taken over and reads back as 5, while the 100 set below is
  // kept.
  EXPECT_EQ(log->GetSize(), 5);
  log->SetSize(100);
  EXPECT_EQ(log->GetSize(), 100);
  EXPECT_EQ(log->GetLogDir(), dir.path() + "Log/Prog_2/");
  // Instance 0 adds no suffix to the folder name.
  EXPECT_EQ(MakeLogger(nullptr, 0)->GetLogDir(), dir.path() + "Log/Prog/");
}

TEST_F(CFileLoggerTest, LineAndFileNameFormat) {
  auto log = MakeLogger(nullptr);
  log->SetLogName("NoltFetchd_2");
  log->WriteLog(2, "value %d and %s", 7, "text");
  const auto files = Files(log->GetLogDir());
  ASSERT_EQ(files.size(), 1u);
  // The back reference \1 requires the same time stamp twice in the name. The time uses dashes,
  // unlike the colons inside the log line.
  const std::regex name(".*/Log/Prog/NoltFetchd_2----(\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d)----\\1\\.log");
  EXPECT_TRUE(std::regex_match(files[0], name)) << files[0];
  const auto lines = Lines(*log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("\\d{4}-\\d\\d-\\d\\d   \\d\\d:\\d\\d:\\d\\d   value 7 and text")))
      << lines[0];
}

TEST_F(CFileLoggerTest, LongTextIsCutToOneLine) {
  auto log = MakeLogger(nullptr);
  const std::string text(20000, 'x');
  log->WriteLog(2, "%s", text.c_str());
  log->WriteRaw(2, text.c_str());
  const auto lines = Lines(*log);
  ASSERT_EQ(lines.size(), 2u);
  // The limit covers the whole line without CR LF: 24 characters of date, time and spaces, then
  // 10216 of the 20000 x's.
  EXPECT_EQ(lines[0].size(), 10240u);
  EXPECT_EQ(lines[1].size(), 10240u);
}

TEST_F(CFileLoggerTest, HexLine) {
  auto log = MakeLogger(nullptr);
  const unsigned char data[] = {0x0A, 0xFF, 0x01};
  log->WriteLogHex(2, data, 3, "pkt %d", 3);
  // A null format means no title, so the hex digits follow the 24-character time prefix directly.
  log->WriteLogHex(2, data, 3, nullptr);
  const std::string big(6000, '\x5A');
  log->WriteLogHex(2, big.data(), 6000, nullptr);
  const auto lines = Lines(*log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("   pkt 3  0AFF01"));
  EXPECT_TRUE(lines[1].ends_with(":00   0AFF01") || lines[1].substr(24) == "0AFF01") << lines[1];
  // 5087 bytes become 10174 digits; the remaining 913 of the 6000 bytes are left out.
  EXPECT_EQ(lines[2].size(), 24u + 2 * 5087);  // (10176 - 2) / 2 bytes shown
}

TEST_F(CFileLoggerTest, RollsOverAboveOneMebibyte) {
  auto log = MakeLogger(nullptr);
  log->WriteLog(2, "first");
  const std::string first = log->GetFileName();
  // The size is compared before a line is written and must be above 1 MiB. At exactly 1 MiB
  // "second" still goes into the old file and pushes it over, so "third" starts a new one.
  fs::resize_file(first, 0x100000);  // exactly 1 MiB: same file
  log->WriteLog(2, "second");
  EXPECT_EQ(log->GetFileName(), first);
  EXPECT_GT(fs::file_size(first), 0x100000u);  // now 1 MiB + a line
  // File names carry the time only to the second; without the wait the new file could get the old
  // name.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second, a new name
  log->WriteLog(2, "third");
  EXPECT_NE(log->GetFileName(), first);
  EXPECT_EQ(Files(log->GetLogDir()).size(), 2u);
  std::ifstream in(log->GetFileName(), std::ios::binary);
  std::string line;
  std::getline(in, line);
  // getline removes only the LF, so the CR is still there.
  EXPECT_TRUE(line.ends_with("third\r"));
}

TEST_F(CFileLoggerTest, SixteenThreadsWriteWholeLines) {
  auto log = MakeLogger(nullptr);
  constexpr int kThreads = 16, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own letter and length, from nothing for thread 0 to 105 p's for thread
      // 15, so a mix of two threads in one line shows up.
      for (int i = 0; i < kLines; ++i) log->WriteLog(2, "thread %02d line %04d %s", t, i, std::string(t * 7, 'a' + t).c_str());
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = Lines(*log);
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  const std::regex shape("\\d{4}-\\d\\d-\\d\\d   \\d\\d:\\d\\d:\\d\\d   thread (\\d\\d) line (\\d{4}) ([a-p]*)");
  std::set<std::pair<int, int>> seen;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(m[3].str(), std::string(t * 7, 'a' + t));
    // The line count alone would accept one line lost and another doubled; the set of 6400
    // distinct pairs rules that out.
    seen.insert({t, std::stoi(m[2])});
  }
  EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
}

TEST_F(CFileLoggerTest, EchoesEveryLineToTheConsole) {
  auto log = MakeLogger(nullptr);
  log->SetConsoleEcho(true);
  testing::internal::CaptureStdout();
  // The argument is itself a conversion, so formatting the finished line a second time for the
  // console would change it.
  log->WriteLog(2, "echoed %s", "%d");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.ends_with("   echoed %d\r\n")) << out;
}

TEST(HexDumpTest, OutputSizeBoundsTheBytes) {
  const unsigned char data[10] = {0x0A, 0xFF, 0x01, 3, 4, 5, 6, 7, 8, 9};
  char out[32];
  HexDump(out, 16, data, 3);
  EXPECT_STREQ(out, "0AFF01");
  // Four bytes need 8 digits and a terminator, 9 characters in all; a fifth byte would need 11 and
  // does not fit in 10.
  HexDump(out, 10, data, 10);
  EXPECT_STREQ(out, "0AFF0103");
  std::memset(out, '#', sizeof out);
  // A negative size must write nothing, not even the terminator; the '#' fill makes a stray write
  // visible.
  HexDump(out, -1, data, 3);
  EXPECT_EQ(out[0], '#');
}

TEST(ConsolePrintTest, PrefixTextAndCrLf) {
  testing::internal::CaptureStdout();
  // The argument must come out as plain text. Taken as a format again, %n would store through a
  // missing pointer.
  ConsolePrint("Cin Command:%s", "%s%n");
  // 600 characters are cut to 511, and the CR LF still follows.
  ConsolePrint("%s", std::string(600, 'y').c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::regex shape("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] Cin Command:%s%n\r\n"
                         "\\[[^\\]]*\\] y{511}\r\n");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

}  // namespace
