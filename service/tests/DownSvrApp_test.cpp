/*
 * Runs the download service's application object inside the test process and checks its settings
 * getters, its per-day device log, the client port's bounds and the switching of downloading by
 * configuration words. The fixture keeps the main settings file in a temporary folder and rewrites
 * it between checks, while TestApp points the application at that file. The port tests work on
 * process-wide objects such as NetProcIns() and g_DownSvrSettings, so they run PORTGATE_Initialize
 * before opening a port and stop their work before PORTGATE_UnInitialize. The two tests that call
 * OnUninit carry the DISABLED_ prefix and are started by name from a copied program.
 */
#include "service/host/CDownSvrApp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/win/tests/support/TestDir.h"
#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/filerelay/filerelay.h"
#include "platform/portgate/portgate.h"
#include "platform/unitlink/unitlink.h"
#include "service/host/CNetProcDown.h"
#include "service/host/ProcessObjects.h"

namespace {

// An application object whose main settings file lies in a test folder.
class TestApp : public CDownSvrApp {
 public:
  // The path is set after the base constructor has run, so it replaces whatever path that
  // constructor left there.
  explicit TestApp(const std::string& ini) {
    snprintf(m_szMainIniPath, sizeof m_szMainIniPath, "%s", ini.c_str());
  }
};

class DownSvrAppTest : public ::testing::Test {
 protected:
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the next
  // getter sees the complete text.
  void Write(const std::string& text) { std::ofstream(ini_) << text; }
  TestDir dir_;
  // Must stay below dir_, because members are initialised in the order of declaration and this one
  // uses the folder's path.
  std::string ini_ = dir_.path() + "NoltFetchd.ini";
};

TEST_F(DownSvrAppTest, DownloadGettersClampWhatTheFileSays) {
  TestApp app(ini_);
  // No settings file exists yet, so these are the defaults.
  EXPECT_EQ(0, app.GetMode());
  EXPECT_EQ(64, app.GetMaxFile());
  EXPECT_EQ(10, app.GetMaxDevice());
  EXPECT_EQ(3, app.GetMaxDay());
  EXPECT_EQ(2, app.GetFilePerDevice(0));
  // Values out of range are handled in two ways. MaxDevice and MaxDay move to the nearest bound,
  // so 500 devices become 128 and 9 days become 7. Mode=2 and a MaxFile of -1 or 129 go back to
  // the defaults 0 and 64. MaxFile=0 is a valid value and stays 0.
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
  // The same object serves each case, so the getters have to follow a file that changes during the
  // object's life.
  for (const auto& c : cases) {
    Write(std::string("[DOWNLOAD]\r\n") + c.section);
    EXPECT_EQ(c.mode, app.GetMode()) << c.section;
    EXPECT_EQ(c.maxFile, app.GetMaxFile()) << c.section;
    EXPECT_EQ(c.maxDevice, app.GetMaxDevice()) << c.section;
    EXPECT_EQ(c.maxDay, app.GetMaxDay()) << c.section;
  }
  // In mode 1 the devices share the files: 10 files with 4 devices give 3 each, below the
  // configured 6. With 0 devices there is nothing to share and the 6 stands.
  Write("[DOWNLOAD]\r\nMode=1\r\nMaxFile=10\r\nFilePreDevice=6\r\n");
  EXPECT_TRUE(!app.IsDeviceMode());
  EXPECT_EQ(3, app.GetFilePerDevice(4));
  EXPECT_EQ(6, app.GetFilePerDevice(0));
  EXPECT_EQ(6, app.GetFilePerDevice()) << "the device download manager holds no device";
  // In mode 0 four devices do not lower the figure as they do in mode 1, but the configured 9 is
  // cut to 6.
  Write("[DOWNLOAD]\r\nMode=0\r\nMaxFile=10\r\nFilePreDevice=9\r\n");
  EXPECT_EQ(6, app.GetFilePerDevice(4));
}

TEST_F(DownSvrAppTest, DeviceLogDayFilesMarkADeviceOncePerDay) {
  TestApp app(ini_);
  EXPECT_FALSE(app.NeedDownDevLog("dev1", 2026, 12, 19)) << "DownDevLog is off";
  Write("[CONFIG]\r\nDownDevLog=1\r\n");
  EXPECT_TRUE(app.NeedDownDevLog("dev1", 2026, 12, 19));
  // The mark belongs to one device and one date, so the 20th is still open after the 19th is done.
  app.SetDownDevLogDone("dev1", 2026, 12, 19);
  EXPECT_FALSE(app.NeedDownDevLog("dev1", 2026, 12, 19));
  EXPECT_TRUE(app.NeedDownDevLog("dev1", 2026, 12, 20));
  const std::string file = app.GetDownDevLogFile(2026, 12, 19);
  EXPECT_NE(std::string::npos, file.find("downconfig/2026/2026_12_19.ini")) << file;
  // These names are empty or would break the syntax of an ini file: "a=b" would be read back as
  // key a, and a bracket or line break could start a section. They are refused both when asking
  // and when marking.
  for (const char* bad : {"", "a=b", "[x]", "a\r\nb", "x]"}) {
    EXPECT_FALSE(app.NeedDownDevLog(bad, 2026, 12, 19)) << bad;
    app.SetDownDevLogDone(bad, 2026, 12, 19);
  }
  // The file itself is read because NeedDownDevLog answers false for such names either way and
  // would not reveal a stray entry.
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string::npos, text.find("a=b"));
  EXPECT_EQ(std::string::npos, text.find("[x]"));
  // Cuts the path right after "downconfig/", which is 11 characters long, so the whole tree of
  // year folders goes. A mark left for dev1 would make the first check of a later run fail.
  std::filesystem::remove_all(app.GetDownDevLogFile(2026, 1, 1).substr(0, file.rfind("downconfig/") + 11));
}

// A loopback connection whose keep-alive message was answered, or -1 when it was refused
// (closed at once).
int ServedConnection(WORD port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The buffer is a whole 48-byte message, and its ninth byte repeats that length.
  const BYTE msg[48] = {0x23, 0x08, 0, 0, 0, 0x45, 0x01, 0x10, 48};
  BYTE reply[48];
  pollfd pfd{fd, POLLIN, 0};
  // The steps stop at the first failure. A connection the server closes makes poll return at once
  // and recv return 0, so a refusal does not cost the 5 seconds. MSG_NOSIGNAL keeps a send on a
  // closed connection from ending the test with SIGPIPE.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, msg, sizeof msg, MSG_NOSIGNAL) != sizeof msg || poll(&pfd, 1, 5000) != 1 ||
      recv(fd, reply, sizeof reply, MSG_WAITALL) != 48) {
    close(fd);
    // The socket is already closed here, so the caller has to close only a result of 0 or more.
    fd = -1;
  }
  return fd;
}

// The client port opens with the bounds of the service's settings.
TEST_F(DownSvrAppTest, ClientPortTakesItsBoundsFromTheSettings) {
  const PortgateServLimits saved = g_DownSvrSettings.m_clientPortLimits;
  // Has to be set before StartClientNet, which opens the port with these limits. The old values go
  // back at the end because the settings are shared by the whole process.
  g_DownSvrSettings.m_clientPortLimits.nMaxConnectionsPerAddr = 1;
  TestApp app(ini_);
  PORTGATE_Initialize();
  // Port 0 lets the system pick a free port, which is then read back.
  ASSERT_EQ(1, app.StartClientNet(0));
  const WORD port = PORTGATE_GetServPort(NetProcIns());
  int held = -1;  // the one connection 127.0.0.1 may have
  for (int i = 0; i < 500 && held < 0; ++i) {
    held = ServedConnection(port);
    if (held < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(held, 0);
  // The first connection is still open, so this one goes over the bound of 1.
  const int second = ServedConnection(port);
  EXPECT_LT(second, 0);
  if (second >= 0) close(second);
  close(held);
  NetProcIns()->StopWork();
  PORTGATE_UnInitialize();
  g_DownSvrSettings.m_clientPortLimits = saved;
}

// OnUninit ends leftover helper programs of the installation folder; run from the build tree
// that folder would be the whole build, so the test runs from a copy in an installation of its own.
TEST(DownSvrAppInstall, ConfigurationWordsSwitchDownloadingAndAStopEndsThem) {
  TestProgramCopy copy("bin/");
  // The name must match the disabled test below, fixture included, since an ordinary run skips it.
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
  // Bit 4 is the switch for downloading. The other bit does not matter, so 4 | 1 = 5 starts it as
  // well.
  const uint32_t off = 0, on = 4, other = 1;
  app.OnServerConfig(&off);
  EXPECT_FALSE(relayWorks());
  app.OnServerConfig(&on);
  EXPECT_TRUE(relayWorks());
  // A repeated "on" is not counted, so the single "off" after it is enough to stop.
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
  // A failed ASSERT returns before this line and HasFailure covers the failed EXPECTs, so the mark
  // stands for a complete pass.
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
  // The word alternates between 4 and 0, so the switch is thrown both ways while the main thread
  // stops the service.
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
  // Twenty more words after OnUninit has returned make sure that late ones are covered too. The
  // thread is joined before the state is checked, so nothing can change it any more.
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
