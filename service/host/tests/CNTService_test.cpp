/*
 * Checks the command line, the unit file and the single-instance lock of the service object, with
 * environment variables pointing it at temporary directories. Each command line runs on a fresh
 * object, so what one command leaves for the next, such as an installed unit, lives in those
 * directories. The command table relies on this and must run in its written order.
 */
#include "service/host/CNTService.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "foundation/ProgramLocation.h"
#include "platform/win/tests/support/TestDir.h"

namespace {

class CNTServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NOLT_SYSTEMD_UNIT_DIR", units.path().c_str(), 1);
    setenv("NOLT_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NOLT_SYSTEMD_UNIT_DIR");
    unsetenv("NOLT_RUNTIME_DIR");
  }
  // Result, printed text and service mode of one command line.
  struct Outcome {
    int result;
    std::string out;
    int serviceMode;
  };
  // The program name goes in front because argument 0 is not a command. The instance number is set
  // before parsing since it decides the service name: 2 gives NoltFetchd_2.
  Outcome Run(std::vector<const char*> args, int instance = 0) {
    CNTService svc("NoltFetchd");
    svc.SetInstanceServiceName(instance);
    args.insert(args.begin(), "NoltFetchd");
    testing::internal::CaptureStdout();
    const int result = svc.ProcessCommandLine(static_cast<int>(args.size()), const_cast<char**>(args.data()));
    return {result, testing::internal::GetCapturedStdout(), svc.IsServiceMode()};
  }
  TestDir units;
  TestDir runtime;
};

// Rows depend on the ones above them: -u before -i finds nothing, -I finds the unit that -i has
// just written, and -U removes it. A handled command returns 1 and leaves the mode at 1, even with
// -noservice behind it.
TEST_F(CNTServiceTest, CommandLineTable) {
  const std::string exe = std::string(GetExeDir()) + GetExeName();
  struct Case {
    std::vector<const char*> args;
    int result;
    const char* out;
    int serviceMode;
  } cases[] = {
      {{}, 0, "", 1},
      {{"-v"}, 1, "NoltFetchd Version 1.0\nThe service is not installed\n", 1},
      {{"-u"}, 1, "NoltFetchd is not installed\n", 1},
      {{"-i"}, 1, "NoltFetchd installed\n", 1},
      {{"-I"}, 1, "NoltFetchd is already installed\n", 1},
      {{"-V", "-noservice"}, 1, "NoltFetchd Version 1.0\nThe service is currently installed\n", 1},
      {{"-U"}, 1, nullptr, 1},  // removed: text checked below
      {{"-u"}, 1, "NoltFetchd is not installed\n", 1},
      {{"-noservice"}, 0, "", 0},
      {{"x", "/DEBUG"}, 0, "", 0},
      {{"/instanceindex=2", "-debug"}, 0, "", 0},
      {{"/noservice"}, 0, "", 0},
      {{"-noservicex"}, 0, "", 1},
      {{"x", "-i"}, 0, "", 1},  // -i counts only as the first argument
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    const std::string line = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.result, c.result) << line;
    EXPECT_EQ(o.serviceMode, c.serviceMode) << line;
    // A null text marks the removal row, whose message holds the path of the test program and so
    // cannot be a literal in the table.
    if (c.out) EXPECT_EQ(o.out, c.out) << line;
    else EXPECT_EQ(o.out, "NoltFetchd removed. (You must delete the file (" + exe + ") yourself.)\n");
  }
}

TEST_F(CNTServiceTest, UnitStartsTheInstanceAsANotifyService) {
  EXPECT_EQ(Run({"-i"}, 2).out, "NoltFetchd_2 installed\n");
  const std::string unit = units.Read("NoltFetchd_2.service");
  const std::string exe = std::string(GetExeDir()) + GetExeName();
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nExecStart=\"" + exe + "\" \"/instanceindex=2\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nWorkingDirectory=" + std::string(GetExeDir()) + "\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;
  // Instance 0 looks for the plain name, so the unit of instance 2 does not count as installed for
  // it.
  EXPECT_EQ(Run({"-v"}, 0).out, "NoltFetchd Version 1.0\nThe service is not installed\n");
  EXPECT_EQ(Run({"-u"}, 2).result, 1);
  EXPECT_FALSE(std::filesystem::exists(units.path() + "NoltFetchd_2.service"));
}

TEST_F(CNTServiceTest, InstallFailureReportsTheError) {
  // This directory is never created, so writing the unit fails with ENOENT, which is 2.
  setenv("NOLT_SYSTEMD_UNIT_DIR", (units.path() + "missing/").c_str(), 1);
  EXPECT_EQ(Run({"-i"}).out, "NoltFetchd failed to install. Error 2\n");
}

TEST_F(CNTServiceTest, NamesAndSingleInstance) {
  const char* argv[] = {"NoltFetchd", "/instanceindex=3"};
  EXPECT_EQ(CNTService::ParseInstanceIndex(2, const_cast<char**>(argv)), 3);
  CNTService a("NoltFetchd");
  a.SetKeyName("NoltFetchd_KEY", 3);
  a.SetInstanceServiceName(3);
  EXPECT_STREQ(a.GetServiceName(), "NoltFetchd_3");
  EXPECT_STREQ(a.GetKeyName(), "NoltFetchd_KEY_3");
  EXPECT_EQ(a.CheckAlreadyRunning(), 0);
  EXPECT_TRUE(std::filesystem::exists(runtime.path() + "NoltFetchd_3-NoltFetchd_KEY_3.lock"));
  CNTService b("NoltFetchd");
  b.SetKeyName("NoltFetchd_KEY", 3);
  b.SetInstanceServiceName(3);
  // `a` is still alive and holds the lock for the same service and key names.
  EXPECT_EQ(b.CheckAlreadyRunning(), 1);
  CNTService c("NoltFetchd");
  c.SetKeyName("NoltFetchd_KEY", 0);
  EXPECT_EQ(c.CheckAlreadyRunning(), 0);  // another instance number runs beside it
}

}  // namespace
