/*
 * Tests finding, ageing, killing and starting processes with real children. The first test runs a
 * copy of sleep whose name holds this process's id, so that a kill by name hits that child and no
 * other process. The second starts this very binary again: ChildMode runs before main, sees the
 * switch, writes its arguments to a file and ends the process.
 */
#include "foundation/ProcessUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/win/WinProcess.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

// This program doubles as the child of RunProgram: it writes its arguments and ends.
__attribute__((constructor)) static void ChildMode(int argc, char** argv, char**) {
  if (argc < 3 || std::string(argv[1]) != "--argdump") return;
  std::ofstream out(std::string(argv[2]) + ".tmp", std::ios::binary);
  // NUL cannot occur inside an argument, so it separates them without any quoting.
  for (int i = 3; i < argc; ++i) out << argv[i] << '\0';
  out.close();
  // The parent polls for the final name; the rename makes it appear in one step, with the contents
  // complete.
  fs::rename(std::string(argv[2]) + ".tmp", argv[2]);
  // Ends the child before main, so no tests run in it.
  _exit(0);
}

namespace {

TEST(ProcessUtils, FindAgeAndKillAChild) {
  TempFolder t;
  const std::string name = "MuxSmith" + std::to_string(getpid());
  const std::string exe = t.Path() + name;
  fs::copy_file("/bin/sleep", exe);
  ProcessHandle child;
  ASSERT_TRUE(StartProcess(exe, {"30"}, "", true, &child));
  const DWORD id = static_cast<DWORD>(child.GetId());
  // The child sleeps for 30 seconds, so the wait must time out. It also ages the child past the
  // full second that the uptime check needs.
  EXPECT_FALSE(child.Wait(1100));

  DWORD found = 0;
  // The .exe ending is accepted although the file has none.
  ASSERT_TRUE(FindProcessByName(name + ".exe", &found));
  EXPECT_EQ(found, id);
  EXPECT_TRUE(IsProcessAlive(id));
  std::string path = "unchanged";
  EXPECT_TRUE(GetProcessExePath(id, path));
  EXPECT_EQ(path, exe);

  SYSTEMTIME up{};
  up.wYear = 7;
  ASSERT_TRUE(GetProcessUptime(id, &up));
  EXPECT_EQ(up.wDay, 0);
  EXPECT_EQ(up.wHour, 0);
  EXPECT_EQ(up.wMinute, 0);
  EXPECT_GE(up.wSecond, 1);
  EXPECT_EQ(up.wYear, 7);  // other fields untouched

  // Name and id must both match; one wrong value leaves the child running.
  EXPECT_FALSE(KillProcessByNameAndId(name, id + 100000));
  EXPECT_FALSE(KillProcessByNameAndId("other", id));
  EXPECT_TRUE(KillProcessByNameAndId(name, id));
  EXPECT_TRUE(child.Wait(5000));
  EXPECT_FALSE(IsProcessAlive(id));
  EXPECT_FALSE(KillProcessByName(name));
  EXPECT_FALSE(FindProcessByName(name, &found));
  path = "unchanged";
  EXPECT_FALSE(GetProcessExePath(id, path));
  EXPECT_EQ(path, "unchanged");
  EXPECT_FALSE(GetProcessUptime(id, &up));
  EXPECT_FALSE(KillProcessById(id));
}

TEST(ProcessUtils, RunProgramPassesArgumentsUntouched) {
  TempFolder t;
  const std::string dump = t.Path() + "args";
  const std::vector<std::string> args = {"--argdump", dump, "dev;rm -rf x", "\"a b\"", " lead"};
  ASSERT_TRUE(RunProgram(fs::read_symlink("/proc/self/exe"), args));
  // Polls for up to 400 * 25 ms, or 10 seconds, as RunProgram gives no handle to wait on.
  for (int i = 0; i < 400 && !fs::exists(dump); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::ifstream in(dump, std::ios::binary);
  std::vector<std::string> got;
  for (std::string a; std::getline(in, a, '\0');) got.push_back(a);
  EXPECT_EQ(got, std::vector<std::string>(args.begin() + 2, args.end()));
  EXPECT_FALSE(RunProgram(t.Path() + "missing", {}));
  EXPECT_TRUE(AdjustDebugPrivilege());
}

}  // namespace
