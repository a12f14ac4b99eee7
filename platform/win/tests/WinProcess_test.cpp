/*
 * Checks starting, waiting for, finding and ending of child processes against real ones. For exit
 * codes and arguments the program starts itself again, and a constructor serves the requested mode
 * and leaves before any test runs. For the searches the fixture copies /bin/sleep under one name
 * into two folders, so that name and folder have to be told apart. Handles cover direct children;
 * a grandchild is followed by its id alone.
 */
#include "platform/win/WinProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/win/WinProcessList.h"

namespace fs = std::filesystem;

// This test program doubles as the child it starts: the modes below run before main.
__attribute__((constructor)) static void ChildMode(int argc, char** argv, char**) {
  // Runs in the normal test run as well, where it must fall through. The argument count and vector
  // reach a constructor through glibc, not by the C++ standard.
  if (argc < 3) return;
  std::string mode = argv[1];
  if (mode == "--argdump") {
    std::ofstream out(argv[2], std::ios::binary);
    // NUL is the one separator that cannot occur inside an argument.
    for (int i = 3; i < argc; ++i) out << argv[i] << '\0';
    // _exit does not flush streams, so the file has to be closed first.
    out.close();
    _exit(0);
  }
  if (mode == "--exit") _exit(atoi(argv[2]));
  if (mode == "--spawn-sleeper" && argc >= 4) {
    ProcessHandle h;
    if (!StartProcess(argv[2], {"30"}, "", true, &h)) _exit(1);
    // The temporary stream is closed at the end of this statement, so the id is on disk before the
    // sleep.
    std::ofstream(argv[3]) << h.GetId() << '\n';
    sleep(30);
    _exit(0);
  }
}

namespace {

// Resolves the link to the real path, the form in which the snapshot test expects exePath.
std::string SelfExe() { return fs::read_symlink("/proc/self/exe").string(); }

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nolt_proc_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The process id keeps runs at the same time from finding or ending each other's sleepers.
    name_ = "SpoolScribe" + std::to_string(getpid());
    inst_ = root_ + "/inst/";
    fs::create_directories(inst_ + "bin");
    fs::create_directories(root_ + "/other/bin");
    // A copy, not a symbolic link: a link would resolve to the system's sleep and the process
    // would not appear to run from this folder.
    fs::copy_file("/bin/sleep", inst_ + "bin/" + name_);
    fs::copy_file("/bin/sleep", root_ + "/other/bin/" + name_);
  }
  void TearDown() override {
    // Ends processes that no handle here covers, also when a test stopped at a failed assertion.
    for (pid_t pid : leftovers_) kill(pid, SIGKILL);
    fs::remove_all(root_);
  }
  // The folder must end in a slash. A failed start is recorded, yet the handle is still returned,
  // so callers that depend on it check IsValid.
  ProcessHandle StartSleeper(const std::string& folder) {
    ProcessHandle h;
    EXPECT_TRUE(StartProcess(folder + "bin/" + name_, {"30"}, "", true, &h));
    return h;
  }

  std::string root_, inst_, name_;
  std::vector<pid_t> leftovers_;
};

TEST_F(ProcessTest, FoundByNameAgedAndEndedByFolderBoundKill) {
  ProcessHandle mine = StartSleeper(inst_);
  ProcessHandle other = StartSleeper(root_ + "/other/");
  ASSERT_TRUE(mine.IsValid());
  ASSERT_TRUE(other.IsValid());
  // Shows the sleeper is running and also lets it grow older than one second, which the age check
  // below needs.
  EXPECT_FALSE(mine.Wait(1100));

  pid_t id = 0;
  std::vector<pid_t> list;
  // The .exe ending is ignored in the comparison, and the sleeper of the same name in the other
  // folder is not counted.
  EXPECT_EQ(FindProcessesInFolder(name_ + ".exe", inst_, &id, &list), 1);
  EXPECT_EQ(list, std::vector<pid_t>{mine.GetId()});
  list.clear();
  EXPECT_EQ(FindProcessesInFolder(name_, root_ + "/nowhere", &id, &list), 0);
  EXPECT_TRUE(list.empty());

  uint64_t age = 0;
  ASSERT_TRUE(GetProcessAgeSeconds(mine.GetId(), &age));
  EXPECT_GE(age, 1u);
  EXPECT_LT(age, 30u);

  // An empty folder is refused instead of matching everything with that name.
  EXPECT_FALSE(KillProcessesInFolder(name_, ""));
  EXPECT_TRUE(KillProcessesInFolder(name_, inst_));
  EXPECT_TRUE(mine.Wait(5000));  // the end is seen through the pidfd
  int code = 99;
  EXPECT_TRUE(mine.GetExitCode(&code));
  // 128 + 9 is 137, which reads as -119 in a signed byte.
  EXPECT_EQ(code, static_cast<int8_t>(128 + SIGKILL));
  EXPECT_FALSE(IsProcessRunning(mine.GetId()));

  EXPECT_FALSE(other.Wait(0));  // another installation's copy is left alone
  EXPECT_TRUE(IsProcessRunning(other.GetId()));
  EXPECT_TRUE(other.Terminate(0));
  EXPECT_TRUE(other.Wait(5000));
  // After Terminate(0) the code is 0, unlike the -119 of the killed sleeper.
  EXPECT_TRUE(other.GetExitCode(&code));
  EXPECT_EQ(code, 0);
}

TEST_F(ProcessTest, ArgumentsArriveIntact) {
  const std::string dump = root_ + "/args";
  // The first two select the mode and the output file. The others, such as the empty one and
  // $(...), would be changed or lost if a shell took part.
  const std::vector<std::string> args = {
      "--argdump", dump, "a;b", "with blanks", "\"quoted\"", "'single'", "$(rm -rf /)", "", "x\\y"};
  ProcessHandle h;
  ASSERT_TRUE(StartProcess(SelfExe(), args, "", true, &h));
  ASSERT_TRUE(h.Wait(10000));
  int code = -5;
  ASSERT_TRUE(h.GetExitCode(&code));
  EXPECT_EQ(code, 0);
  std::ifstream in(dump, std::ios::binary);
  std::vector<std::string> got;
  std::string a;
  while (std::getline(in, a, '\0')) got.push_back(a);
  // Skips the mode and the file name, which the child does not write out.
  EXPECT_EQ(got, std::vector<std::string>(args.begin() + 2, args.end()));
}

TEST_F(ProcessTest, ExitCodesAreSignedBytes) {
  const struct {
    const char* exitArg;
    int expected;
  } cases[] = {{"0", 0}, {"3", 3}, {"255", -1}, {"200", -56}};
  for (const auto& c : cases) {
    ProcessHandle h;
    ASSERT_TRUE(StartProcess(SelfExe(), {"--exit", c.exitArg}, "", true, &h));
    int code = 1234;
    ASSERT_TRUE(h.Wait(10000)) << c.exitArg;
    ASSERT_TRUE(h.GetExitCode(&code));
    EXPECT_EQ(code, c.expected) << c.exitArg;
  }
}

TEST_F(ProcessTest, StartFailures) {
  ProcessHandle h;
  // A program that cannot be executed is reported by the start itself, not later through an exit
  // code.
  EXPECT_FALSE(StartProcess(root_ + "/missing", {}, "", true, &h));
  EXPECT_FALSE(h.IsValid());
  EXPECT_FALSE(StartProcess("", {}, "", true, &h));
  // The program exists here; the missing working folder alone makes the start fail.
  EXPECT_FALSE(StartProcess(inst_ + "bin/" + name_, {"1"}, root_ + "/no/dir", true, &h));
}

TEST_F(ProcessTest, WorkingFolderCountsAsRunningFromIt) {
  // Debian's nginx runs from /usr/sbin; its installation shows in its working folder.
  ProcessHandle h;
  const std::string sleeperName = "nginx" + std::to_string(getpid());
  fs::copy_file("/bin/sleep", root_ + "/other/bin/" + sleeperName);
  fs::create_directories(inst_ + "nginx");
  // The executable lies outside inst_, so only the working folder can tie this process to it.
  ASSERT_TRUE(StartProcess(root_ + "/other/bin/" + sleeperName, {"30"}, inst_ + "nginx", true, &h));
  std::vector<pid_t> list;
  pid_t id = 0;
  EXPECT_EQ(FindProcessesInFolder(sleeperName + ".exe", inst_, &id, &list), 1);
  EXPECT_EQ(list, std::vector<pid_t>{h.GetId()});
  EXPECT_TRUE(KillProcessesInFolder(sleeperName, inst_));
  EXPECT_TRUE(h.Wait(5000));
}

TEST_F(ProcessTest, ChildOfAnotherCopyOfThisProgramIsThatCopys) {
  const std::string pidFile = root_ + "/sleeper.pid";
  ProcessHandle copy;
  ASSERT_TRUE(StartProcess(SelfExe(), {"--spawn-sleeper", inst_ + "bin/" + name_, pidFile}, "",
                           true, &copy));
  pid_t sleeper = 0;
  // Polls for up to 5 seconds (200 x 25 ms); the id stays 0 until the file exists and holds a
  // number.
  for (int i = 0; i < 200 && sleeper == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream(pidFile) >> sleeper;
  }
  ASSERT_GT(sleeper, 0);
  // Registered before the checks, so TearDown ends the sleeper if one of them fails.
  leftovers_.push_back(sleeper);

  // Name and folder match, but the parent is a running copy of this program, so the sleeper is
  // spared.
  EXPECT_FALSE(KillProcessesInFolder(name_, inst_));
  EXPECT_TRUE(IsProcessRunning(sleeper));

  // Once its starter is gone the sleeper is a leftover and is ended.
  ASSERT_TRUE(copy.Terminate(0));
  // The starter must be gone before the next attempts, or the sleeper would still count as its
  // child.
  ASSERT_TRUE(copy.Wait(5000));
  bool killed = false;
  for (int i = 0; i < 200 && !killed; ++i) {
    killed = KillProcessesInFolder(name_, inst_);
    if (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(killed);
  // The sleeper is not a direct child and has no handle here, so its end is polled by id.
  for (int i = 0; i < 200 && IsProcessRunning(sleeper); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(IsProcessRunning(sleeper));
}

TEST_F(ProcessTest, KillOwnByNameAndId) {
  ProcessHandle a = StartSleeper(inst_);
  ProcessHandle b = StartSleeper(root_ + "/other/");
  // The id narrows the match to one of two processes with the same name; a has to keep running.
  EXPECT_TRUE(KillOwnProcessesByName(name_, b.GetId()));
  EXPECT_TRUE(b.Wait(5000));
  EXPECT_FALSE(a.Wait(0));
  EXPECT_FALSE(KillOwnProcessesByName(name_ + "x", 0));
  // An id of 0 leaves the name as the only condition.
  EXPECT_TRUE(KillOwnProcessesByName(name_, 0));
  EXPECT_TRUE(a.Wait(5000));
  EXPECT_EQ(TerminateProcessById(a.GetId()), 0);
}

TEST(ProcessListTest, SnapshotHoldsThisProcess) {
  std::vector<ProcessEntry> all;
  ASSERT_TRUE(SnapshotProcesses(&all));
  bool seen = false;
  for (const ProcessEntry& e : all)
    if (e.pid == getpid()) {
      seen = true;
      EXPECT_EQ(e.exePath, SelfExe());
      EXPECT_EQ(e.uid, getuid());
      EXPECT_EQ(e.parentId, getppid());
    }
  EXPECT_TRUE(seen);
  // Only the name is filled in, so these checks depend on nothing else in the entry.
  ProcessEntry e;
  e.exeName = "nginx";
  EXPECT_TRUE(IsProcessNameMatch("NGINX.EXE", e));
  EXPECT_TRUE(IsProcessNameMatch("/usr/sbin/nginx", e));
  // Backslash paths are stripped to the file name too, though they are no paths on Linux.
  EXPECT_TRUE(IsProcessNameMatch("C:\\Tools\\NGINX.EXE", e));
  // The whole name has to match; a mere beginning is not enough.
  EXPECT_FALSE(IsProcessNameMatch("ngin", e));
  EXPECT_FALSE(IsProcessNameMatch("", e));
}

}  // namespace
