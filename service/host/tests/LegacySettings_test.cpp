// Readers of neighbouring programs' settings, service control by name and small leftovers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/ProgramLocation.h"
#include "foundation/tests/support/TestDir.h"
#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/win/PrivateProfile.h"
#include "service/host/LegacyHelpers.h"
#include "service/host/PlatformProgramSettings.h"
#include "service/host/ReadServerXmlPort.h"
#include "service/host/ServiceControl.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReadServerXmlPort, FirstServiceFirstConnectorWithAPort) {
  struct Case {
    const char* name;
    const char* xml;
    int port;
  };
  const Case cases[] = {
      {"plain", "<Server><Service><Connector port=\"8080\"/></Service></Server>", 8080},
      {"case of names ignored", "<server><SERVICE><connector port=\"81\"/></SERVICE></server>", 81},
      {"connector without port skipped",
       "<Server><Service><Connector protocol=\"AJP\"/><Connector port=\"8443\"/></Service></Server>",
       8443},
      {"only the first service",
       "<Server><Service><Engine/></Service><Service><Connector port=\"9\"/></Service></Server>", 0},
      {"other children before the service",
       "<Server><Listener/><GlobalNamingResources/><Service name=\"C\"><Executor/>"
       "<Connector port=\"8009\"/></Service></Server>",
       8009},
      {"port not a number", "<Server><Service><Connector port=\"web\"/></Service></Server>", 0},
      {"no service", "<Server><Connector port=\"1\"/></Server>", 0},
      {"not XML", "<Server><Service>", 0},
  };
  for (const Case& c : cases) {
    TestDir dir;
    WriteText(dir.path() + "conf/server.xml", c.xml);
    EXPECT_EQ(ReadServerXmlPort(dir.path()), c.port) << c.name;
    std::string noSlash = dir.path();
    noSlash.pop_back();
    EXPECT_EQ(ReadServerXmlPort(noSlash), c.port) << c.name << " (folder without slash)";
  }
  TestDir empty;
  EXPECT_EQ(ReadServerXmlPort(empty.path()), 0) << "missing file";
}

TEST(ServiceControl, UnknownOrUnsafeNamesFailQuietly) {
  for (const char* name : {"nolt-no-such-service-4711", "--all", "-h", "a b", "x;reboot",
                           "../etc", "", "name\n"}) {
    EXPECT_EQ(StartServiceByName(name), 0) << name;
    EXPECT_EQ(StopServiceByName(name), 0) << name;
    EXPECT_FALSE(IsServiceRunning(name)) << name;
    unsigned long pid = 77;
    EXPECT_FALSE(GetServiceProcessId(name, &pid)) << name;
    EXPECT_EQ(pid, 77u) << name;
  }
}

TEST(ServiceControl, ServiceModeFollowsTheServiceObject) { EXPECT_EQ(IsServiceMode(), 1); }

TEST(LegacyHelpers, FixedHexTextAndTypeSix) {
  char buf[33];
  std::memset(buf, '#', sizeof buf);
  FillFixedHexText(buf);
  EXPECT_EQ(buf[32], '#') << "no terminating zero";
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(buf[i])));
  char again[32];
  FillFixedHexText(again);
  EXPECT_EQ(std::memcmp(buf, again, 32), 0);

  EXPECT_TRUE(IsTypeSixMatch(6, 6));
  EXPECT_TRUE(IsTypeSixMatch(6, 21));
  EXPECT_FALSE(IsTypeSixMatch(6, 7));
  EXPECT_FALSE(IsTypeSixMatch(21, 6));
  EXPECT_FALSE(IsTypeSixMatch(0, 0));
}

// Run from a copy in <root>/bin/, so that the installation folder is <root>/.
TEST(PlatformProgramSettings, DISABLED_InInstallFolder) {
  const std::string root = GetParentDir();
  EXPECT_EQ(GetWebConfigPath(),
            root + "tomcat/webapps/noltweb/WEB-INF/classes/config/config.conf");
  EXPECT_TRUE(IsAutoDownEnabled()) << "default 1";
  WriteText(GetWebConfigPath(), "[CONFIG]\r\nEnableAutoDown=0\r\n");
  EXPECT_FALSE(IsAutoDownEnabled());
  WriteText(GetWebConfigPath(), "[CONFIG]\r\nEnableAutoDown=2\r\n");
  EXPECT_TRUE(IsAutoDownEnabled());

  WriteText(root + "NoltSignond.ini", "[CONFIG]\r\nMD5LOG=1\r\nVersion=2\r\n");
  EXPECT_EQ(ReadSignondMd5Log(), 1);
  EXPECT_EQ(ReadSignondVersion(), 2);
  WriteText(root + "NoltSignond.ini", "[CONFIG]\r\nMD5LOG=0\r\nVersion=1\r\n");
  EXPECT_EQ(ReadSignondMd5Log(), 1) << "kept from the first call";
  EXPECT_EQ(ReadSignondVersion(), 2) << "kept from the first call";
  EXPECT_TRUE(IsSignondVersion2());
  EXPECT_FALSE(IsSignondVersion1());

  WriteSignondAutoGuard(-3);
  const std::string keeper = root + "NoltKeeper.ini";
  EXPECT_EQ(GetPrivateProfileIntA("NoltSignond_3b8e51d2-7c04-4f9a-b6e1-2d95c0a7f384", "AUTOGUARD",
                                  99, keeper.c_str()),
            static_cast<UINT>(-3));
  TestProgramCopy::MarkDone();
}

TEST(PlatformProgramSettings, DefaultsAndKeptValues) {
  TestProgramCopy copy("bin/");
  EXPECT_TRUE(copy.Passes("PlatformProgramSettings.DISABLED_InInstallFolder"));
}

}  // namespace
