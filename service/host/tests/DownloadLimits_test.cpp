// The device download flow's limits and the device-log day marks.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/ProgramLocation.h"
#include "foundation/tests/support/TestDir.h"
#include "service/host/DownDevLog.h"
#include "service/host/DownloadLimits.h"

namespace {

using namespace DownloadLimits;

// A Mode other than 0 or 1 becomes 0, and a MaxFile outside 0 to 128 falls back to 64. The other
// values move to the nearest limit: MaxDevice 500 gives 128, FilePreDevice 7 gives 6, MaxDay 0
// gives 1. In mode 1 MaxFile also replaces MaxDevice and is shared among the devices: 10 files
// over 4 devices give 3, rounded up, unless FilePreDevice is lower.
TEST(DownloadLimits, ValuesAreBroughtIntoRange) {
  struct Case {
    const char* download;  // lines of section DOWNLOAD
    // Passed to ReadFilePerDevice; with 0 or less there is nothing to divide by, so the configured
    // number stands.
    int devices;
    int mode, maxFile, maxDevice, filePerDevice, maxDay;
  };
  const Case cases[] = {
      {"", 0, 0, 64, 10, 2, 3},
      {"Mode=2\r\nMaxDevice=0\r\n", 0, 0, 64, 1, 2, 3},
      {"Mode=-1\r\nMaxDevice=500\r\n", 0, 0, 64, 128, 2, 3},
      {"MaxFile=-1\r\n", 0, 0, 64, 10, 2, 3},
      {"MaxFile=129\r\n", 0, 0, 64, 10, 2, 3},
      {"MaxFile=0\r\nFilePreDevice=0\r\nMaxDay=0\r\n", 0, 0, 0, 10, 1, 1},
      {"MaxFile=128\r\nFilePreDevice=7\r\nMaxDay=8\r\n", 0, 0, 128, 10, 6, 7},
      {"Mode=0\r\nMaxFile=10\r\nFilePreDevice=6\r\n", 4, 0, 10, 10, 6, 3},
      {"Mode=1\r\nMaxFile=10\r\nFilePreDevice=6\r\nMaxDevice=3\r\n", 4, 1, 10, 10, 3, 3},
      {"Mode=1\r\nMaxFile=10\r\nFilePreDevice=6\r\n", 0, 1, 10, 10, 6, 3},
      {"Mode=1\r\nMaxFile=10\r\nFilePreDevice=6\r\n", -2, 1, 10, 10, 6, 3},
      {"Mode=1\r\nMaxFile=12\r\nFilePreDevice=2\r\n", 3, 1, 12, 12, 2, 3},
      {"Mode=1\r\nMaxFile=0\r\nFilePreDevice=2\r\n", 3, 1, 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    TestDir dir;
    dir.Write("NoltFetchd.ini", std::string("[DOWNLOAD]\r\n") + c.download);
    const std::string ini = dir.path() + "NoltFetchd.ini";
    SCOPED_TRACE(c.download);
    EXPECT_EQ(ReadMode(ini.c_str()), c.mode);
    EXPECT_EQ(ReadMaxFile(ini.c_str()), c.maxFile);
    EXPECT_EQ(ReadMaxDevice(ini.c_str()), c.maxDevice);
    EXPECT_EQ(ReadFilePerDevice(ini.c_str(), c.devices), c.filePerDevice);
    EXPECT_EQ(ReadMaxDay(ini.c_str()), c.maxDay);
  }
}

// The same path is rewritten between the two reads, so a value kept from the first call would show
// up as 5.
TEST(DownloadLimits, ReadAnewOnEveryCall) {
  TestDir dir;
  const std::string ini = dir.path() + "NoltFetchd.ini";
  dir.Write("NoltFetchd.ini", "[DOWNLOAD]\r\nMaxDay=5\r\n");
  EXPECT_EQ(ReadMaxDay(ini.c_str()), 5);
  dir.Write("NoltFetchd.ini", "[DOWNLOAD]\r\nMaxDay=2\r\n");
  EXPECT_EQ(ReadMaxDay(ini.c_str()), 2);
}

class DownDevLogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Marks go under the program folder and not the temporary one, so the 2093 folder must be
    // removed here, or a later run would find its days already marked.
    std::filesystem::remove_all(std::string(GetExeDir()) + "downconfig/2093");
  }
  std::string MainIni(int on) {
    dir.Write("NoltFetchd.ini", "[CONFIG]\r\nDownDevLog=" + std::to_string(on) + "\r\n");
    return dir.path() + "NoltFetchd.ini";
  }
  TestDir dir;
};

TEST_F(DownDevLogTest, DayFileUnderTheProgramFolder) {
  // Asking for the name also creates the year's folder, as checked below. Month and day are padded
  // to two digits.
  const std::string file = DownDevLog::GetDayFile(2093, 4, 7);
  EXPECT_EQ(file, std::string(GetExeDir()) + "downconfig/2093/2093_04_07.ini");
  EXPECT_TRUE(std::filesystem::is_directory(std::string(GetExeDir()) + "downconfig/2093"));
}

TEST_F(DownDevLogTest, MarkPerDeviceAndDay) {
  const std::string on = MainIni(1);
  EXPECT_TRUE(DownDevLog::Need(on.c_str(), "10001", 2093, 4, 7));
  EXPECT_TRUE(DownDevLog::SetDone("10001", 2093, 4, 7));
  EXPECT_FALSE(DownDevLog::Need(on.c_str(), "10001", 2093, 4, 7));
  EXPECT_TRUE(DownDevLog::Need(on.c_str(), "10001", 2093, 4, 8)) << "next day";
  EXPECT_TRUE(DownDevLog::Need(on.c_str(), "10002", 2093, 4, 7)) << "other device";
  // This rewrites the same file, so `on` and `off` hold the same path. Device 10002 has no mark,
  // which leaves the setting as the only reason for a false answer.
  const std::string off = MainIni(0);
  EXPECT_FALSE(DownDevLog::Need(off.c_str(), "10002", 2093, 4, 7)) << "DownDevLog off";
}

TEST_F(DownDevLogTest, IdentityThatCannotBeAKeyIsRefused) {
  const std::string on = MainIni(1);
  // Such names would upset the ini file's form: an equals sign splits key from value, brackets
  // look like a section, and a line break starts another entry.
  for (const char* bad : {"", "a=1", "[CONFIG]", "x]", "d\r\nDownDevLog=0", "d\n"}) {
    EXPECT_FALSE(DownDevLog::IsValidKey(bad)) << bad;
    EXPECT_FALSE(DownDevLog::SetDone(bad, 2093, 5, 1)) << bad;
    EXPECT_FALSE(DownDevLog::Need(on.c_str(), bad, 2093, 5, 1)) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(std::string(GetExeDir()) + "downconfig/2093/2093_05_01.ini"));
  EXPECT_TRUE(DownDevLog::IsValidKey("A-10 001.b"));
}

}  // namespace
