/*
 * Checks the file and folder helpers against a real file system: existence, creation of single
 * folders and trees, the common data folder, sizes and times. Each test builds what it needs in a
 * temporary folder or, for relative paths, beside the program. Results are confirmed with plain
 * system calls where the helper's own answer would not be enough. Tests that change the current
 * folder, the umask or the environment put them back, as these belong to the whole process.
 */
#include "foundation/xFileQuery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/TempFolder.h"
#include "foundation/xApplication.h"
#include "foundation/xTextConvert.h"

namespace {

std::wstring W(const std::string& s) { return xAnsiToWide(s); }

// Asks stat directly, so that the creating functions are not judged by xDirExists, which is itself
// under test.
bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(xFileQuery, ExistenceTests) {
  TempFolder tmp;
  std::string file = tmp.MakeFile("d/run.log", 3);
  EXPECT_TRUE(xFileExists(W(file)));
  EXPECT_TRUE(xFileExistsA(file));
  EXPECT_FALSE(xFileExists(W(tmp.Path() + "d")));  // a folder is no file
  EXPECT_FALSE(xFileExists(W(tmp.Path() + "d/missing")));
  EXPECT_FALSE(xFileExists(L""));
  // Wildcards are taken literally, never matched.
  EXPECT_FALSE(xFileExists(W(tmp.Path() + "d/*.log")));
  EXPECT_FALSE(xFileExistsA(tmp.Path() + "d/run.lo?"));

  EXPECT_TRUE(xDirExists(W(tmp.Path() + "d")));
  // A separator at the end makes no difference for a folder.
  EXPECT_TRUE(xDirExists(W(tmp.Path() + "d/")));
  EXPECT_FALSE(xDirExists(W(file)));
  EXPECT_FALSE(xDirExists(L""));
  EXPECT_TRUE(xDirExists(L"/"));
}

TEST(xFileQuery, RelativePathsAreReadUnderTheProgramFolder) {
  std::string folder = xGetApplication().GetFolderA();
  // The process id in the name keeps two runs from the same program folder apart.
  std::string name = "xfq_rel_" + std::to_string(::getpid());
  std::string full = folder + name;
  { FILE* f = std::fopen(full.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir("/"), 0);  // the current folder plays no part
  EXPECT_TRUE(xFileExists(W(name)));
  EXPECT_TRUE(xFileExistsA(name));
  EXPECT_TRUE(xCreateDirTree(W(name + "_dir/sub")));
  EXPECT_TRUE(IsDir(full + "_dir/sub"));
  EXPECT_TRUE(xDirExists(W(name + "_dir")));
  ASSERT_EQ(::chdir(cwd), 0);
  std::filesystem::remove_all(full + "_dir");
  std::remove(full.c_str());
}

// xCreateDir makes one level and fails if it exists or its parent is missing. xCreateDirTree makes
// every missing level, accepts a tree that is already there, and copes with trailing and doubled
// separators.
TEST(xFileQuery, CreateDirAndTree) {
  TempFolder tmp;
  std::string a = tmp.Path() + "a";
  EXPECT_TRUE(xCreateDir(W(a)));
  EXPECT_FALSE(xCreateDir(W(a)));  // exists already
  EXPECT_FALSE(xCreateDir(W(tmp.Path() + "x/y")));  // parent missing
  EXPECT_TRUE(xCreateDirTree(W(a + "/b/c")));
  EXPECT_TRUE(IsDir(a + "/b/c"));
  EXPECT_TRUE(xCreateDirTree(W(a + "/b/c")));
  EXPECT_TRUE(xCreateDirTree(W(tmp.Path() + "t/u/")));
  EXPECT_TRUE(IsDir(tmp.Path() + "t/u"));
  EXPECT_TRUE(xCreateDirTree(W(tmp.Path() + "p//q")));
  EXPECT_TRUE(IsDir(tmp.Path() + "p/q"));
  // A file in the way: the tree cannot be made.
  std::string file = tmp.MakeFile("f", 1);
  EXPECT_FALSE(xCreateDirTree(W(file + "/sub")));
  EXPECT_FALSE(xCreateDirTree(W(file)));
  EXPECT_FALSE(xCreateDirTree(L""));
}

TEST(xFileQuery, EightThreadsCreatingOneTreeAllSucceed) {
  TempFolder tmp;
  for (int round = 0; round < 20; ++round) {
    std::string path = tmp.Path() + "r" + std::to_string(round) + "/a/b/c/d/e/f";
    std::atomic<int> ready{0};
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        // Holds each thread until all eight have started, so that they compete for the same
        // folders. A thread that finds a level just made by another must carry on and still report
        // success.
        while (ready.load() < 8) {
        }
        ok.fetch_add(xCreateDirTree(W(path)) ? 1 : 0);
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), 8) << "round " << round;
    EXPECT_TRUE(IsDir(path));
  }
}

TEST(xFileQuery, SharedTreeIsOpenToEverybody) {
  TempFolder tmp;
  // With this umask a plain mkdir with mode 0777 would give 0755. Finding 0777 below shows that
  // the rights do not depend on the umask.
  mode_t old = ::umask(022);
  std::string path = tmp.Path() + "s/t";
  EXPECT_TRUE(xCreateSharedDirTree(W(path + "/")));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  // The parent made on the way must be as open as the last folder.
  ASSERT_EQ(::stat((tmp.Path() + "s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_TRUE(xCreateSharedDirTree(W(tmp.MakeFile("file", 1))));  // an existing file counts
  EXPECT_FALSE(xCreateSharedDirTree(L""));
}

TEST(xFileQuery, CommonDataDir) {
  TempFolder tmp;
  const char* old = std::getenv("ALLUSERSPROFILE");
  // Copied before setenv, after which the pointer from getenv may no longer hold the old value.
  std::string saved = old ? old : "";
  setenv("ALLUSERSPROFILE", (tmp.Path() + "common").c_str(), 1);
  std::wstring dir = xGetCommonDataDir(L"NoltFetch");
  // The result ends in a separator, so a file name can be appended directly, and the folder has
  // been created by then.
  EXPECT_EQ(dir, W(tmp.Path() + "common/NoltFetch/"));
  EXPECT_TRUE(IsDir(tmp.Path() + "common/NoltFetch"));
  if (old) setenv("ALLUSERSPROFILE", saved.c_str(), 1); else unsetenv("ALLUSERSPROFILE");
}

TEST(xFileQuery, Sizes) {
  TempFolder tmp;
  std::string small = tmp.MakeFile("small", 1234);
  EXPECT_EQ(xGetFileSize(W(small)), 1234u);
  EXPECT_EQ(xGetFileSize64(W(small)), 1234);
  // The 32-bit form answers 0 for a missing file, the same as for an empty one. Only the 64-bit
  // form tells them apart, with -1.
  EXPECT_EQ(xGetFileSize(W(tmp.Path() + "missing")), 0u);
  EXPECT_EQ(xGetFileSize64(W(tmp.Path() + "missing")), -1);
  EXPECT_EQ(xGetFileSize64(W(tmp.Path())), -1);  // a folder has no file size
  // A sparse 5 GiB file: the 32-bit form keeps the low 32 bits.
  std::string big = tmp.Path() + "big";
  int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
  ::close(fd);
  EXPECT_EQ(xGetFileSize64(W(big)), 5LL << 30);
  // 5 GiB is 4 GiB plus 1 GiB; the 4 GiB do not fit into 32 bits, which leaves 1 GiB.
  EXPECT_EQ(xGetFileSize(W(big)), 1u << 30);
}

TEST(xFileQuery, FileTimes) {
  TempFolder tmp;
  std::string file = tmp.MakeFile("timed", 1);
  // Access time comes first, then write time, both 2024-03-05 07:08:09.456 UTC.
  struct timespec times[2] = {{1709622489, 456000000}, {1709622489, 456000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  xDateTime c, w, a;
  ASSERT_TRUE(xGetFileTimes(W(file), &c, &w, &a, false));
  EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd hh:mi:ss.ms", w), "2024-03-05 07:08:09.456");
  EXPECT_EQ(w.GetDayOfWeek(), 2);
  EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd hh:mi:ss.ms", a), "2024-03-05 07:08:09.456");
  // utimensat cannot set this time, so only a lower bound for the year can be checked.
  EXPECT_GE(c.GetYear(), 2024);
  // With true as the last argument the milliseconds are cut to 0 in all three outputs.
  ASSERT_TRUE(xGetFileTimes(W(file), &c, &w, &a, true));
  EXPECT_EQ(w.GetMillisecond(), 0);
  EXPECT_EQ(a.GetMillisecond(), 0);
  EXPECT_EQ(c.GetMillisecond(), 0);
  // Only the outputs given change.
  xDateTime only;
  EXPECT_TRUE(xGetFileTimes(W(file), nullptr, &only, nullptr, false));
  EXPECT_EQ(only.GetMillisecond(), 456);
  xDateTime untouched(2001, 2, 3);
  EXPECT_FALSE(xGetFileTimes(W(tmp.Path() + "missing"), &untouched, nullptr, nullptr, false));
  EXPECT_EQ(untouched, xDateTime(2001, 2, 3));

  const char* oldTz = std::getenv("TZ");
  std::string savedTz = oldTz ? oldTz : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  xDateTime local;
  ASSERT_TRUE(xGetFileWriteTime(W(file), &local));
  // xGetFileWriteTime answers in local time. Berlin is one hour ahead of UTC on this date, as
  // summer time has not begun, so 07:08:09 becomes 08:08:09.
  EXPECT_EQ(xDateTime::FormatA("yyyy-mm-dd hh:mi:ss.ms", local), "2024-03-05 08:08:09.456");
  EXPECT_FALSE(xGetFileWriteTime(W(tmp.Path() + "missing"), &untouched));
  // A failed call must leave the caller's value as it was.
  EXPECT_EQ(untouched, xDateTime(2001, 2, 3));
  if (oldTz) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
  tzset();
}
