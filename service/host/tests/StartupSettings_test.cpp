/*
 * Checks how CGPSService turns its ini files into ports, database settings and a stored GUID, and
 * how login results become run information. Each settings test writes ini text into its own
 * temporary folder and reads it back through a TestService whose paths point there, so no
 * installed configuration is touched. The service object is built after the ini file where the
 * test depends on the file's first content.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "platform/win/tests/support/TestDir.h"
#include "foundation/xTextUtils.h"
#include "platform/win/PrivateProfile.h"
#include "service/host/CGPSService.h"

namespace {

// The framework with its settings files in a test folder and the default ports of
// InitService for an instance.
class TestService : public CGPSService {
 public:
  // The paths are replaced after the base constructor has run, so they count for the reads that
  // follow. Each instance number moves both default ports by 1000: instance 2 gets 8609 and 8610.
  TestService(const std::string& dir, int instance) : CGPSService("NoltFetchd") {
    snprintf(m_szMainIniPath, sizeof m_szMainIniPath, "%sNoltFetchd.ini", dir.c_str());
    snprintf(m_szDatabaseIniPath, sizeof m_szDatabaseIniPath, "%sdatabase.ini", dir.c_str());
    snprintf(m_szCoreDatabaseIniPath, sizeof m_szCoreDatabaseIniPath, "%sgmdb.ini", dir.c_str());
    m_usClientPort = 6609;
    m_usDevPort = 6610;
    xApplyInstancePortOffset(instance, &m_usClientPort, &m_usDevPort);
  }
  using CGPSService::EnsureConfigGuid;
  const char* Guid() const { return m_szGuid; }
};

// In the fourth case the instance's own section gives 9000 for the device port, while the client
// port falls back to 6609 + 1000 = 7609. In the third, 70000 - 65536 leaves 4464.
TEST(StartupSettings, PortsComeFromTheInstanceSectionWithOffsetDefaults) {
  TestDir dir;
  const struct {
    const char* ini;
    int instance;
    uint16_t dev, client;
  } cases[] = {
      {"", 0, 6610, 6609},
      {"", 2, 8610, 8609},
      {"[NETWORK]\r\nPORT_CLIENT=70000\r\n", 0, 6610, 4464},  // 16 bits kept
      {"[NETWORK]\r\nPORT_DEV=7000\r\n[INSTANCE_1]\r\nPORT_DEV=9000\r\n", 1, 9000, 7609},
      {"[NETWORK]\r\nPORT_DEV=7000\r\n", 1, 7610, 7609},  // NETWORK is instance 0's only
  };
  for (const auto& c : cases) {
    // Opening the stream truncates the file, so no key of the previous case survives, and the
    // temporary closes it before the service reads.
    std::ofstream(dir.path() + "NoltFetchd.ini") << c.ini;
    TestService svc(dir.path(), c.instance);
    uint16_t dev = 0, client = 0;
    svc.ReadNetPorts(c.instance, &dev, &client);
    EXPECT_EQ(c.dev, dev) << c.ini << " instance " << c.instance;
    EXPECT_EQ(c.client, client) << c.ini << " instance " << c.instance;
  }
}

TEST(StartupSettings, DatabaseReadersAndTheirDefaults) {
  TestDir dir;
  TestService svc(dir.path(), 0);
  // No database.ini has been written yet, so these values are the built-in defaults.
  EXPECT_EQ(1, svc.ReadDBType());
  DBConnectSettings s = svc.ReadDatabaseSettings();
  EXPECT_EQ("127.0.0.1", s.strIP);
  EXPECT_EQ("fleetdb", s.strName);
  EXPECT_EQ("root", s.strUser);
  EXPECT_EQ("", s.strPassword);
  EXPECT_EQ(3306, s.nPort);
  DBConnectSettings core = svc.ReadCoreDatabaseSettings();
  EXPECT_EQ("fleetcoredb", core.strName);
  EXPECT_EQ("keepgridzq4", core.strPassword);
  EXPECT_EQ(3311, core.nPort);
  std::ofstream(dir.path() + "database.ini")
      << "[DATABASE]\r\nDBTYPE=2\r\nDBIP=db.local\r\nDBName=f\r\nDBUSR=u\r\nDBPWD=p w\r\nDBPORT=3321\r\n";
  // The same object sees the new file, which shows that the readers go to the file on each call
  // and keep no earlier answer.
  EXPECT_EQ(2, svc.ReadDBType());
  s = svc.ReadDatabaseSettings();
  EXPECT_EQ("db.local", s.strIP);
  EXPECT_EQ("p w", s.strPassword);
  EXPECT_EQ(3321, s.nPort);
}

TEST(StartupSettings, EmptyGuidIsFilledOnceAndAPresentOneKept) {
  TestDir dir;
  const std::string ini = dir.path() + "NoltFetchd.ini";
  {
    TestService svc(dir.path(), 0);
    svc.EnsureConfigGuid();
    const std::string guid = svc.Guid();
    ASSERT_EQ(32u, guid.size());
    for (char c : guid) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(c)) && !islower(c)) << guid;
    char stored[64] = {};
    GetPrivateProfileStringA("CONFIG", "GUID", "", stored, sizeof stored, ini.c_str());
    // The generated value must also reach the file, or the next start would create a different
    // one.
    EXPECT_EQ(guid, stored);
  }
  // A present value is kept as it stands, even when it doesn't have the form of a GUID.
  WritePrivateProfileStringA("CONFIG", "GUID", "not-a-guid", ini.c_str());
  TestService svc(dir.path(), 0);
  svc.EnsureConfigGuid();
  EXPECT_STREQ("not-a-guid", svc.Guid());
}

// Only 0 and 5 have results of their own here; the other values tried, a negative one included,
// end as 6.
TEST(StartupSettings, LoginResultsMapToRunInformation) {
  EXPECT_EQ(2, MapLoginResultToRunInfo(0));
  EXPECT_EQ(5, MapLoginResultToRunInfo(5));
  EXPECT_EQ(6, MapLoginResultToRunInfo(1));
  EXPECT_EQ(6, MapLoginResultToRunInfo(-3));
}

}  // namespace
