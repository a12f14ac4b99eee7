// The fixed-flag entry points of the settings-file path and the text form of the
// application-data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/ProgramLocation.h"

namespace {

TEST(ProgramLocationEntryPoints, IniPathInTheExecutablesOrTheModulesFolder) {
  // The address of a libc function stands for a module that lies outside the executable's folder.
  const void* libc = reinterpret_cast<const void*>(&::getpid);
  const std::string module = GetModulePath(libc);
  ASSERT_NE(module.find("libc"), std::string::npos);
  const std::string moduleDir = module.substr(0, module.rfind('/') + 1);
  std::string base = module.substr(moduleDir.size());
  // Cuts at the last dot only: libc.so.6 becomes libc.so, and the settings file is then
  // libc.so.ini.
  base.resize(base.rfind('.'));
  char inExe[260], inOwn[260], flagged[260];
  ASSERT_TRUE(GetModuleIniPathInExeDir(libc, inExe));
  // Flag 0 means the executable's folder and flag 1 the module's own; the file name comes from the
  // module in both cases.
  ASSERT_TRUE(GetModuleIniPath(libc, flagged, 0));
  EXPECT_STREQ(inExe, flagged);
  EXPECT_EQ(std::string(inExe), std::string(GetExeDir()) + base + ".ini");
  ASSERT_TRUE(GetModuleIniPathInModuleDir(libc, inOwn));
  ASSERT_TRUE(GetModuleIniPath(libc, flagged, 1));
  EXPECT_STREQ(inOwn, flagged);
  EXPECT_EQ(std::string(inOwn), moduleDir + base + ".ini");
}

TEST(ProgramLocationEntryPoints, BothAppDataFoldersAgree) {
  const char* saved = getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the text that getenv returned. From then on saved
  // only tells whether the variable was set.
  const std::string keep = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg-home", 1);
  char folder[260];
  ASSERT_TRUE(GetAppDataFolder(folder));
  // The folder comes back with a slash added to the variable's value.
  EXPECT_STREQ(folder, "/tmp/cfg-home/");
  EXPECT_EQ(GetAppDataFolder(), "/tmp/cfg-home/");
  if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
