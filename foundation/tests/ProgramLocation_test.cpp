/*
 * Checks how the program finds its own folder, name, settings file and instance number, how it
 * creates folder trees, and how it makes sure that it runs once. Expected locations are worked out
 * from /proc/self/exe, so the tests hold wherever the binary lies. The mutex test points
 * NOLT_RUNTIME_DIR at a scratch folder, which keeps its lock files apart from those of running
 * programs.
 */
#include "foundation/ProgramLocation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/CreateDirTree.h"
#include "foundation/SingleInstance.h"
#include "platform/win/tests/support/TestDir.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramLocationTest, FolderNameAndParentOfTheExecutable) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(std::string(GetExeDir()), exe.parent_path().string() + "/");
  EXPECT_EQ(std::string(GetAppDir()), GetExeDir());
  EXPECT_EQ(std::string(GetExeName()), exe.stem().string());
  EXPECT_EQ(std::string(GetParentDir()), exe.parent_path().parent_path().string() + "/");
  char ini[260];
  // A null address stands for the executable itself.
  ASSERT_TRUE(GetModuleIniPath(nullptr, ini, 0));
  EXPECT_EQ(std::string(ini), std::string(GetExeDir()) + GetExeName() + ".ini");
  char dir[260];
  // GetExeDir is linked into this binary, so the folder of its module is the executable's folder.
  ASSERT_TRUE(GetModuleDir(reinterpret_cast<const void*>(&GetExeDir), dir));
  EXPECT_EQ(std::string(dir), GetExeDir());
  EXPECT_EQ(std::wstring(GetAppDirW()).size(), std::string(GetExeDir()).size());
}

TEST(ProgramLocationTest, InstanceIndexTable) {
  // The first argument that contains the keyword decides: "x/instanceindex=1" does not begin with
  // it, so the result is 0 even though a valid "/instanceindex=4" follows. 0 also stands for an
  // absent, negative or non-numeric index.
  struct Case {
    std::vector<const char*> argv;
    int expected;
  } cases[] = {
      {{"prog"}, 0},
      {{"prog", "/instanceindex=3"}, 3},
      {{"prog", "-noservice", "/instanceindex=12"}, 12},
      {{"prog", "/instanceindex=abc"}, 0},
      {{"prog", "x/instanceindex=3"}, 0},       // must begin with the keyword
      {{"prog", "/instanceindex=-1"}, 0},
      {{"prog", "/instanceindex=-3"}, 0},
      {{"prog", "/INSTANCEINDEX=3"}, 0},        // exact case
      {{"prog", "x/instanceindex=1", "/instanceindex=4"}, 0},  // only the first counts
      {{"/instanceindex=5"}, 0},                // one argument
      {{"/instanceindex=5", "-v"}, 5},          // the program path counts too
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseInstanceIndexArgs(static_cast<int>(c.argv.size()), c.argv.data()), c.expected)
        << c.argv.back();
  EXPECT_EQ(GetInstanceIndex(), 0);
}

TEST(CreateDirTreeTest, CreatesMissingParents) {
  TestDir dir;
  EXPECT_TRUE(CreateDirTree((dir.path() + "a/b/c").c_str()));
  EXPECT_TRUE(fs::is_directory(dir.path() + "a/b/c"));
  EXPECT_TRUE(CreateDirTree((dir.path() + "a/b/c").c_str()));    // exists
  EXPECT_TRUE(CreateDirTree((dir.path() + "x/y/").c_str()));     // trailing separator
  EXPECT_TRUE(fs::is_directory(dir.path() + "x/y"));
  EXPECT_TRUE(CreateDirTreeChecked((dir.path() + "p/q/r/").c_str()));
  EXPECT_FALSE(CreateDirTree("relative-without-separator"));
  // A plain file in the middle of the path cannot become a folder, so both forms must fail.
  dir.Write("file", "x");
  EXPECT_FALSE(CreateDirTreeChecked((dir.path() + "file/sub/deeper").c_str()));
  EXPECT_FALSE(CreateDirTree((dir.path() + "file/sub").c_str()));
}

TEST(SingleInstanceTest, NamedMutexIsHeldOncePerName) {
  TestDir dir;
  setenv("NOLT_RUNTIME_DIR", dir.path().c_str(), 1);
  // The name stays taken for as long as the returned object lives, even against a second call from
  // the same process.
  auto first = OpenSingleInstanceMutex("NoltFetchd-NoltFetchd_{GUID}");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(OpenSingleInstanceMutex("NoltFetchd-NoltFetchd_{GUID}"), nullptr);
  EXPECT_NE(OpenSingleInstanceMutex("NoltFetchd_2-NoltFetchd_{GUID}_2"), nullptr);
  // Slashes and blanks turn into underscores while dots stay, so a name with "../" in it still
  // gives a file directly in the runtime folder.
  EXPECT_EQ(SingleInstanceMutex::LockPath("a/../b c"), dir.path() + "a_.._b_c.lock");
  first.reset();
  EXPECT_NE(OpenSingleInstanceMutex("NoltFetchd-NoltFetchd_{GUID}"), nullptr);
  unsetenv("NOLT_RUNTIME_DIR");
}

TEST(SingleInstanceTest, CountsProcessesOfTheOwnExecutable) {
  // At least this process is counted; more copies may be running at the same time.
  EXPECT_GE(CountOwnExeProcesses(), 1);
  EXPECT_TRUE(IsOwnExeRunning());
}

}  // namespace
