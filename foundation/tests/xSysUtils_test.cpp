/*
 * Covers rounding, swapping, and finding and killing processes. The process test uses a real child
 * running a uniquely named copy of the sleep program, so the lookup by name cannot hit something
 * else by chance. The fixture starts it, waits until it is visible under that name, and cleans up
 * afterwards.
 */
#include "foundation/xSysUtils.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

TEST(xSysUtils, RoundAndSwap) {
  // Halves round away from zero: -0.5 gives -1 and 2.5 gives 3. The last case lies outside the
  // 32-bit integer range.
  struct {
    double in, out;
  } cases[] = {{0.4, 0}, {-0.5, -1}, {0, 0}, {2.5, 3}, {-2.5, -3}, {1.49, 1}, {-1e10 - 0.6, -1e10 - 1}};
  for (const auto& c : cases) EXPECT_EQ(xRound(c.in), c.out) << c.in;
  int a = 1, b = 2;
  xSwap(a, b);
  EXPECT_EQ(a * 10 + b, 21);
  float x = 1.5f, y = 2.5f;
  xSwap(x, y);
  EXPECT_EQ(x, 2.5f);
}

class SpawnedChild : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/sysutilXXXXXX";
    dir_ = mkdtemp(t);
    exe_ = dir_ + "/noltsleeper.bin";
    std::filesystem::copy_file("/bin/sleep", exe_);
    pid_ = fork();
    if (pid_ == 0) {
      execl(exe_.c_str(), exe_.c_str(), "30", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child without running the test program's exit
      // handlers a second time.
      _exit(127);
    }
    // Wait until the child runs the copied program.
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      // Between fork and exec the child still shows the test program here. The wait lasts up to
      // about two seconds, 200 rounds of 10 ms.
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == exe_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    // The check matters because kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  std::string dir_, exe_;
  pid_t pid_ = -1;
};

TEST_F(SpawnedChild, FoundByNameAndKilledById) {
  int id = 0;
  // Folder and letter case of the given name are ignored.
  ASSERT_TRUE(xGetProcessIdByName(L"C:\\Tools\\NOLTSLEEPER.BIN", &id));
  EXPECT_EQ(id, pid_);
  // A bare name matches only an executable named exactly that.
  EXPECT_FALSE(xGetProcessIdByName(L"noltsleeper", &id));
  EXPECT_EQ(xKillProcessById(pid_), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  EXPECT_TRUE(WIFSIGNALED(status));
  // The child is already reaped, so TearDown must not signal an id the system may have given to
  // another process.
  pid_ = -1;
}

TEST(xSysUtils, KillOfAMissingProcessFails) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Once reaped, the id no longer names a process; an unreaped child could still be signalled.
  waitpid(gone, nullptr, 0);
  EXPECT_EQ(xKillProcessById(gone), 0);
  // Passed to kill, 0 would mean the caller's whole process group, this test program included.
  EXPECT_EQ(xKillProcessById(0), 0);
}

}  // namespace
