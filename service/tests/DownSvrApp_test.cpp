#include "service/host/CDownSvrApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/win/tests/support/TestDir.h"
#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/filerelay/filerelay.h"
#include "platform/portgate/portgate.h"
#include "platform/unitlink/unitlink.h"
#include "service/host/CNetProcDown.h"

namespace {

// An application object whose main settings file lies in a test folder.
class TestApp : public CDownSvrApp {
 public:
  explicit TestApp(const std::string& ini) {
    snprintf(m_szMainIniPath, sizeof m_szMainIniPath, "%s", ini.c_str());
  }
};

class DownSvrAppTest : public ::testing::Test {
 protected:
  void Write(const std::string& text) { std::ofstream(ini_) << text; }
  TestDir dir_;
  std::string ini_ = dir_.path() + "NoltFetchd.ini";
};

TEST_F(DownSvrAppTest, DownloadGettersClampWhatTheFileSays) {
  TestApp app(ini_);
  EXPECT_EQ(0, app.GetMode());
  EXPECT_EQ(64, app.GetMaxFile());
  EXPECT_EQ(10, app.GetMaxDevice());
  EXPECT_EQ(3, app.GetMaxDay());
  EXPECT_EQ(2, app.GetFilePerDevice(0));
  const struct {
    const char* section;
    int mode, maxFile, maxDevice, maxDay;
  } cases[] = {
      {"Mode=2\r\nMaxDevice=0\r\nMaxDay=0\r\n", 0, 64, 1, 1},
      {"MaxDevice=500\r\nMaxFile=-1\r\nMaxDay=9\r\n", 0, 64, 128, 7},
      {"MaxFile=129\r\n", 0, 64, 10, 3},
      {"MaxFile=0\r\n", 0, 0, 10, 3},
      {"Mode=1\r\nMaxFile=10\r\nMaxDevice=3\r\n", 1, 10, 10, 3},  // Mode 1: devices = files
  };
  for (const auto& c : cases) {
    Write(std::string("[DOWNLOAD]\r\n") + c.section);
    EXPECT_EQ(c.mode, app.GetMode()) << c.section;
    EXPECT_EQ(c.maxFile, app.GetMaxFile()) << c.section;
    EXPECT_EQ(c.maxDevice, app.GetMaxDevice()) << c.section;
    EXPECT_EQ(c.maxDay, app.GetMaxDay()) << c.section;
  }
  Write("[DOWNLOAD]\r\nMode=1\r\nMaxFile=10\r\nFilePreDevice=6\r\n");
  EXPECT_TRUE(!app.IsDeviceMode());
  EXPECT_EQ(3, app.GetFilePerDevice(4));
  EXPECT_EQ(6, app.GetFilePerDevice(0));
  EXPECT_EQ(6, app.GetFilePerDevice()) << "the device download manager holds no device";
  Write("[DOWNLOAD]\r\nMode=0\r\nMaxFile=10\r\nFilePreDevice=9\r\n");
  EXPECT_EQ(6, app.GetFilePerDevice(4));
}

TEST_F(DownSvrAppTest, DeviceLogDayFilesMarkADeviceOncePerDay) {
  TestApp app(ini_);
  EXPECT_FALSE(app.NeedDownDevLog("dev1", 2026, 12, 19)) << "DownDevLog is off";
  Write("[CONFIG]\r\nDownDevLog=1\r\n");
  EXPECT_TRUE(app.NeedDownDevLog("dev1", 2026, 12, 19));
  app.SetDownDevLogDone("dev1", 2026, 12, 19);
  EXPECT_FALSE(app.NeedDownDevLog("dev1", 2026, 12, 19));
  EXPECT_TRUE(app.NeedDownDevLog("dev1", 2026, 12, 20));
  const std::string file = app.GetDownDevLogFile(2026, 12, 19);
  EXPECT_NE(std::string::npos, file.find("downconfig/2026/2026_12_19.ini")) << file;
  for (const char* bad : {"", "a=b", "[x]", "a\r\nb", "x]"}) {
    EXPECT_FALSE(app.NeedDownDevLog(bad, 2026, 12, 19)) << bad;
    app.SetDownDevLogDone(bad, 2026, 12, 19);
  }
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string::npos, text.find("a=b"));
  EXPECT_EQ(std::string::npos, text.find("[x]"));
  std::filesystem::remove_all(app.GetDownDevLogFile(2026, 1, 1).substr(0, file.rfind("downconfig/") + 11));
}

// OnUninit ends leftover helper programs of the installation folder; run from the build tree
// that folder would be the whole build, so the test runs from a copy in an installation of its own.
TEST(DownSvrAppInstall, ConfigurationWordsSwitchDownloadingAndAStopEndsThem) {
  TestProgramCopy copy("bin/");
  EXPECT_TRUE(copy.Passes("DownSvrAppTest.DISABLED_ConfigurationWordsSwitchDownloadingAndAStopEndsThem"));
}

TEST_F(DownSvrAppTest, DISABLED_ConfigurationWordsSwitchDownloadingAndAStopEndsThem) {
  TestApp app(ini_);
  PORTGATE_Initialize();
  ASSERT_EQ(1, app.StartClientNet(0));
  ASSERT_EQ(1, app.StartDeviceNet(0));
  EXPECT_NE(0, UNITLINK_GetMediaServicePort());
  FILERELAY_HANDLE h = nullptr;
  auto relayWorks = [&] {
    // A working relay refuses the name; a stopped one refuses to work at all.
    return FILERELAY_AllocFileDown(&h, "D:\\nothing", 0, 0, 0) != FILERELAY_ERR_STOPPED;
  };
  const uint32_t off = 0, on = 4, other = 1;
  app.OnServerConfig(&off);
  EXPECT_FALSE(relayWorks());
  app.OnServerConfig(&on);
  EXPECT_TRUE(relayWorks());
  app.OnServerConfig(&on);
  app.OnServerConfig(&off);
  EXPECT_FALSE(relayWorks());
  EXPECT_EQ(0, UNITLINK_GetMediaServicePort());
  EXPECT_FALSE(NetProcIns()->IsStarted());
  const uint32_t onAgain = on | other;
  app.OnServerConfig(&onAgain);
  EXPECT_TRUE(relayWorks());
  EXPECT_EQ(0, UNITLINK_GetMediaServicePort()) << "the ports stay closed until a restart";
  EXPECT_FALSE(NetProcIns()->IsStarted());

  app.OnUninit();
  EXPECT_FALSE(relayWorks());
  app.OnServerConfig(&off);
  app.OnServerConfig(&on);  // after the stop has begun nothing starts
  EXPECT_FALSE(relayWorks());
  PORTGATE_UnInitialize();
  if (!HasFailure()) TestProgramCopy::MarkDone();
}

TEST(DownSvrAppInstall, WordsArrivingDuringTheStopStartNothing) {
  TestProgramCopy copy("bin/");
  EXPECT_TRUE(copy.Passes("DownSvrAppTest.DISABLED_WordsArrivingDuringTheStopStartNothing"));
}

// The login's thread keeps switching while the stop runs: once OnUninit has returned, the
// relay, the client port and the device port are all stopped, whatever word came last.
TEST_F(DownSvrAppTest, DISABLED_WordsArrivingDuringTheStopStartNothing) {
  TestApp app(ini_);
  PORTGATE_Initialize();
  ASSERT_EQ(1, app.StartClientNet(0));
  ASSERT_EQ(1, app.StartDeviceNet(0));
  std::atomic<bool> done{false};
  std::atomic<int> words{0};
  std::thread login([&] {
    uint32_t word = 0;
    while (!done) {
      word ^= 4;
      app.OnServerConfig(&word);
      ++words;
    }
  });
  while (words < 20) std::this_thread::yield();
  app.OnUninit();
  const int atStop = words;
  while (words < atStop + 20) std::this_thread::yield();
  done = true;
  login.join();
  FILERELAY_HANDLE h = nullptr;
  EXPECT_EQ(FILERELAY_ERR_STOPPED, FILERELAY_AllocFileDown(&h, "D:\\nothing", 0, 0, 0));
  EXPECT_EQ(0, UNITLINK_GetMediaServicePort());
  EXPECT_FALSE(NetProcIns()->IsStarted());
  PORTGATE_UnInitialize();
  if (!HasFailure()) TestProgramCopy::MarkDone();
}

}  // namespace
