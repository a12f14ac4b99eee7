/*
 * Checks small helpers of the service host: the web server's port, settings kept in memory, unit
 * names and the error mail settings. Each test writes the files it needs where the reader looks
 * for them, in a temporary folder or in the parent of the program's folder. The signon version and
 * its MD5LOG flag are kept for the whole process, so their test has to make the first read of
 * both.
 */
#include "service/host/LegacySettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "foundation/ProgramLocation.h"
#include "platform/win/tests/support/TestDir.h"
#include "platform/svc/SystemdControl.h"
#include "service/host/CGPSService.h"

namespace {

TEST(LegacySettings, ServerXmlPortComesFromTheFirstServiceOnly) {
  TestDir dir;
  std::filesystem::create_directories(dir.path() + "conf");
  const struct {
    const char* xml;
    int port;
  } cases[] = {
      {"<Server><Service><Connector port=\"8080\"/></Service>"
       "<Service><Connector port=\"9090\"/></Service></Server>",
       8080},
      {"<Server><SERVICE><Connector protocol=\"AJP\"/><connector port=\"8443\"/></SERVICE></Server>",
       8443},
      {"<Server><Service><Engine/></Service><Service><Connector port=\"1\"/></Service></Server>", 0},
      {"<Server><Listener/></Server>", 0},
      {"not xml <", 0},
  };
  for (const auto& c : cases) {
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the port is read.
    std::ofstream(dir.path() + "conf/server.xml") << c.xml;
    EXPECT_EQ(c.port, ReadServerXmlPort(dir.path())) << c.xml;
  }
  EXPECT_EQ(0, ReadServerXmlPort(dir.path() + "missing/"));
}

TEST(LegacySettings, SignondVersionIsReadOnceAndKept) {
  const std::string ini = std::string(GetParentDir()) + "NoltSignond.ini";
  std::ofstream(ini) << "[CONFIG]\r\nVersion=2\r\nMD5LOG=1\r\n";
  EXPECT_EQ(2, ReadSignondVersion());
  EXPECT_TRUE(IsSignondVersion2());
  // The file now says 1, but the version has been read already and stays 2. MD5LOG has not, so its
  // first read below gets 0 and misses the earlier 1.
  std::ofstream(ini) << "[CONFIG]\r\nVersion=1\r\nMD5LOG=0\r\n";
  EXPECT_EQ(2, ReadSignondVersion());
  EXPECT_FALSE(IsSignondVersion1());
  EXPECT_EQ(0, ReadSignondMd5Log()) << "each key is kept from its own first read";
  std::remove(ini.c_str());
}

TEST(LegacySettings, NamesThatAreNotUnitNamesNeverReachSystemctl) {
  // A leading dash could be taken for a systemctl option, and a space, semicolon, slash or line
  // break has no place in a plain unit name.
  for (const char* name : {"-H", "-Hroot@elsewhere", "--all", "a b", "x;reboot", "../etc", "",
                           "name\n", "a/b"}) {
    EXPECT_FALSE(IsSafeUnitName(name)) << name;
    EXPECT_EQ(0, StartServiceByName(name)) << name;
    EXPECT_EQ(0, StopServiceByName(name)) << name;
    EXPECT_FALSE(IsServiceRunning(name)) << name;
    pid_t pid = 5;
    EXPECT_FALSE(GetServiceProcessId(name, &pid)) << name;
  }
  EXPECT_TRUE(IsSafeUnitName("NoltFetchd_1"));
  EXPECT_TRUE(IsSafeUnitName("getty@tty1.x:y-z"));
}

TEST(LegacySettings, SmallHelpers) {
  // One byte more than the 32 digits, and zeroed, so strlen finds an end.
  char hex[33] = {};
  FillFixedHexText(hex);
  EXPECT_EQ(32u, strlen(hex));
  for (char c : std::string(hex)) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(c)));
  EXPECT_TRUE(IsTypeSixMatch(6, 6));
  EXPECT_TRUE(IsTypeSixMatch(6, 21));
  EXPECT_FALSE(IsTypeSixMatch(6, 7));
  // The order of the arguments matters: 6 matches 21, but 21 does not match 6.
  EXPECT_FALSE(IsTypeSixMatch(21, 6));
  pid_t pid = 123;
  EXPECT_FALSE(GetServiceProcessId("NoltFetchdNoSuchService", &pid));
  EXPECT_EQ(0, pid);
  EXPECT_FALSE(IsServiceRunning("NoltFetchdNoSuchService"));
  EXPECT_NE(std::string::npos, GetWebConfigPath().find("WEB-INF/classes/config/config.conf"));
}

// Derives from the service to point its mail settings path at the test's own file.
class MailService : public CGPSService {
 public:
  explicit MailService(const std::string& ini) : CGPSService("NoltFetchd") {
    snprintf(m_szErrorMailIniPath, sizeof m_szErrorMailIniPath, "%s", ini.c_str());
  }
};

TEST(LegacySettings, ErrorMailSettingsAndDefaults) {
  TestDir dir;
  MailService svc(dir.path() + "email_error.ini");
  CStringSTL to, title;
  // No file exists yet, so the first half checks the defaults. The same object then picks up the
  // file written below, which shows that the settings are read anew.
  EXPECT_EQ(0, svc.IsErrorMailOn());
  svc.ReadErrorMailSettings(to, title);
  EXPECT_STREQ("Zorvane Error", title.c_str());
  EXPECT_NE(nullptr, strchr(to.c_str(), ';'));
  std::ofstream(dir.path() + "email_error.ini")
      << "[CONFIG]\r\nSend=1\r\nAddress=a@x.example\r\nTitle=Down\r\n";
  EXPECT_EQ(1, svc.IsErrorMailOn());
  svc.ReadErrorMailSettings(to, title);
  EXPECT_STREQ("a@x.example", to.c_str());
  EXPECT_STREQ("Down", title.c_str());
}

}  // namespace
