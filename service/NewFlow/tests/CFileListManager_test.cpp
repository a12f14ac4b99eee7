/*
 * Checks the cache that stands between progress values and the ini files that hold them.
 * FileListWriteInt puts a value into the single CFileListManager under its file and key, and reads
 * prefer that cached value to the one in the file. A pass, called by hand through
 * WriteFileListItems or made periodically by the writer thread, moves a limited number of values
 * into their files. Flushing one file or deleting the manager writes values without waiting for a
 * pass. Since the manager is shared by the whole process, each test of the fixture ends by
 * deleting it.
 */
#include "service/NewFlow/CFileListManager.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/xTick.h"
#include "foundation/xTextConvert.h"

namespace fs = std::filesystem;

namespace {

class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time out of each other's files; a
    // directory left by an earlier process with that number is removed first.
    dir_ = fs::temp_directory_path() / ("filelist_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override {
    // Has to come before the directory is removed: deleting the manager writes its remaining
    // values into these files, and values left in it would carry over to the next test.
    CFileListManager::DeleteInstance();
    fs::remove_all(dir_);
  }
  std::wstring File(const std::string& name) { return xUtf8ToWide((dir_ / name).string()); }
  // Returns the bytes unchanged, so the expected texts can spell out the \r\n endings. A file that
  // does not exist gives an empty text.
  static std::string Text(const std::wstring& file) {
    std::ifstream in(xWideToUtf8(file), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The section header counts as a line, so a file with n keys has n + 1 lines.
  static size_t Lines(const std::wstring& file) {
    const std::string text = Text(file);
    return std::count(text.begin(), text.end(), '\n');
  }
  fs::path dir_;
};

// Years below 1000 are counted from 2000, so 24 becomes 2024 and 999 becomes 2999, while 1000
// stays as it is. The slash in "../x" turns into an underscore, which keeps the name a single path
// component.
TEST(FileListName, NameAndPath) {
  struct Case {
    std::string idno;
    uint32_t year, month, day;
    std::wstring expected;
  } cases[] = {
      {"10001", 24, 1, 5, L"FileList_10001_20240105.ini"},
      {"10001", 2024, 1, 5, L"FileList_10001_20240105.ini"},
      {"10001", 999, 12, 31, L"FileList_10001_29991231.ini"},
      {"10001", 1000, 1, 5, L"FileList_10001_10000105.ini"},
      {"../x", 24, 1, 5, L"FileList_.._x_20240105.ini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, MakeFileListName(c.idno, c.year, c.month, c.day)) << c.year;
  }
  // The directory is everything up to the last slash. A path that ends in a slash is taken whole,
  // and one without a slash gives the bare name.
  EXPECT_EQ(L"/s/gStorage/RECORD_FILE/Bus(1)/2024-01-05/FileList_1_20240105.ini",
            MakeFileListPath(L"/s/gStorage/RECORD_FILE/Bus(1)/2024-01-05/ch1.264", "1", 24, 1, 5));
  EXPECT_EQ(L"/d/FileList_1_20240105.ini", MakeFileListPath(L"/d/", "1", 24, 1, 5));
  EXPECT_EQ(L"FileList_1_20240105.ini", MakeFileListPath(L"ch1.264", "1", 24, 1, 5));
}

// The last argument, 99, is not what comes back for an absent key or a missing file; both give 0.
// Section and key match in either case. A number is read from its leading part, so "  +7x" is 7,
// and "abc", with no digits, is 0.
TEST_F(FileListTest, ReadsWhatTheFileHolds) {
  const std::wstring file = File("FileList_1_20240105.ini");
  std::ofstream(xWideToUtf8(file), std::ios::binary)
      << "[filelist]\r\nabc=abc\r\nzeros=00012\r\nneg=-5\r\nblank=  +7x\r\nbig=9000000000\r\n";
  struct Case {
    const wchar_t* key;
    int64_t expected;
  } cases[] = {{L"absent", 0}, {L"abc", 0},  {L"zeros", 12},         {L"ZEROS", 12},
               {L"neg", -5},   {L"blank", 7}, {L"big", 9000000000LL}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, FileListReadInt(file, c.key, 99)) << c.key;
  EXPECT_EQ(0, FileListReadInt(File("missing.ini"), L"neg", 99));
  // This reader returns an unsigned 32-bit value, so -5 comes back as 4294967291.
  EXPECT_EQ(static_cast<uint32_t>(-5),
            CFileListManager::GetInstance()->ReadPrivateFileListInt(L"neg", 3, file));
}

TEST_F(FileListTest, CachedUntilAPassWritesIt) {
  const std::wstring file = File("FileList_1_20240105.ini");
  FileListWriteInt(file, L"a.mp4-pos-w", 10);
  FileListWriteInt(file, L"a.mp4-pos-w", 20);  // replaces: one item, the later value
  FileListWriteInt(file, L"a.mp4-pts-w", -3);
  EXPECT_EQ(20, FileListReadInt(file, L"a.mp4-pos-w", 0));
  EXPECT_FALSE(fs::exists(xWideToUtf8(file))) << "nothing reaches the file before a pass";
  CFileListManager* manager = CFileListManager::GetInstance();
  // Three writes leave two items, because the second one replaced the first.
  EXPECT_EQ(2u, manager->GetCachedCount());
  manager->WriteFileListItems(100, nullptr);
  EXPECT_EQ(0u, manager->GetCachedCount());
  EXPECT_EQ("[FILELIST]\r\na.mp4-pos-w=20\r\na.mp4-pts-w=-3\r\n", Text(file));
  EXPECT_EQ(20, FileListReadInt(file, L"a.mp4-pos-w", 0));  // now from the file
}

// Even numbers go to a and odd ones to b, 125 each. The passes carry 100 keys of a, then its last
// 25 with 75 of b, then the remaining 50 of b. With the header line that makes 101, then 126 and
// 76, then 126 lines.
TEST_F(FileListTest, PassesOfAHundredInKeyOrder) {
  CFileListManager* manager = CFileListManager::GetInstance();
  // 250 values over two files; "a" sorts before "b", keys sort as text.
  const std::wstring a = File("a.ini"), b = File("b.ini");
  for (int i = 0; i < 250; ++i) {
    wchar_t key[16];
    // Padding to three digits makes the text order of the keys the same as their number order,
    // which the expected counts rely on.
    swprintf(key, 16, L"k%03d", i);
    FileListWriteInt(i % 2 ? b : a, key, i);
  }
  manager->WriteFileListItems(100, nullptr);
  EXPECT_EQ(101u, Lines(a)) << "the first 100 keys are all of file a";
  EXPECT_FALSE(fs::exists(xWideToUtf8(b)));
  manager->WriteFileListItems(100, nullptr);
  EXPECT_EQ(126u, Lines(a));
  EXPECT_EQ(76u, Lines(b));
  manager->WriteFileListItems(100, nullptr);
  EXPECT_EQ(126u, Lines(b));
  EXPECT_EQ(0u, manager->GetCachedCount());
  EXPECT_EQ(248, FileListReadInt(a, L"k248", 0));
  EXPECT_EQ(249, FileListReadInt(b, L"k249", 0));
}

TEST_F(FileListTest, WriterThreadPassesEveryPeriod) {
  CFileListManager* manager = CFileListManager::GetInstance();
  manager->SetWritePeriodMs(300);
  const std::wstring file = File("FileList_1_20240105.ini");
  for (int i = 0; i < 250; ++i) FileListWriteInt(file, L"k" + std::to_wstring(1000 + i), i);
  ASSERT_EQ(1, manager->StartWriteThread());
  EXPECT_EQ(0, manager->StartWriteThread()) << "a second start is refused";
  // The first reading must still be 250: the thread waits a full period before its first pass.
  std::vector<size_t> seen{manager->GetCachedCount()};
  const int64_t begin = xGetTickCount64();
  // Polling every 5 ms is far finer than the 300 ms period, so each step of the count is seen. The
  // 5000 ms limit ends the loop if the count never reaches 0.
  while (seen.back() != 0 && !xIsTickElapsed(begin, 5000u)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t now = manager->GetCachedCount();
    if (now != seen.back()) seen.push_back(now);
  }
  EXPECT_EQ((std::vector<size_t>{250, 150, 50, 0}), seen);
  // The third pass is due about 900 ms after the start. The clock is read a little later than that
  // start, so the bound is set 100 ms lower.
  EXPECT_GE(xGetTickCount64() - begin, 800) << "three passes, one period apart";
  EXPECT_EQ(1, manager->StopWriteThread());
  EXPECT_FALSE(manager->IsWriteThreadRunning());
  EXPECT_EQ(1, manager->StartWriteThread()) << "a stopped writer starts again";
  EXPECT_EQ(1, manager->StopWriteThread());
  EXPECT_EQ(251u, Lines(file));
}

TEST_F(FileListTest, FlushOfOneFileLeavesTheOthersCached) {
  const std::wstring a = File("x.ini"), nested = File("sub/x.ini");
  FileListWriteInt(a, L"k", 1);
  FileListWriteInt(nested, L"k", 2);  // its path holds a's file name as a substring
  FileListWriteInt(File("y.ini"), L"k", 3);
  // The file to flush is chosen by its full path, so neither the equal file name in the parent
  // directory nor the equal key may draw the other value in. Two values stay cached here, and one
  // after the flush of a.
  FileListFlush(xUtf8ToWide((dir_ / "sub").string()) + L"/x.ini");
  EXPECT_EQ("[FILELIST]\r\nk=2\r\n", Text(nested));
  EXPECT_FALSE(fs::exists(xWideToUtf8(a)));
  EXPECT_EQ(2u, CFileListManager::GetInstance()->GetCachedCount());
  FileListFlush(a);
  EXPECT_EQ("[FILELIST]\r\nk=1\r\n", Text(a));
  EXPECT_EQ(1u, CFileListManager::GetInstance()->GetCachedCount());
}

TEST_F(FileListTest, DeleteRemovesTheKeyAndItsCachedValue) {
  const std::wstring file = File("FileList_1_20240105.ini");
  std::ofstream(xWideToUtf8(file), std::ios::binary)
      << "[FILELIST]\r\nother=1\r\nc.264-pos-w=500\r\n";
  // The cache holds 900 and the file 500, so whichever copy outlived the delete would show up as a
  // value other than 0.
  FileListWriteInt(file, L"c.264-pos-w", 900);
  EXPECT_TRUE(FileListDeleteKey(file, L"c.264-pos-w"));
  EXPECT_EQ("[FILELIST]\r\nother=1\r\n", Text(file));
  EXPECT_EQ(0, FileListReadInt(file, L"c.264-pos-w", 0)) << "the cached value went too";
  CFileListManager::GetInstance()->WriteFileListItems(100, nullptr);
  EXPECT_EQ("[FILELIST]\r\nother=1\r\n", Text(file)) << "a pass does not bring it back";
}

TEST_F(FileListTest, ValuesOfManyThreadsAllReachTheirFiles) {
  CFileListManager* manager = CFileListManager::GetInstance();
  // A short period makes passes fall between the threads' writes and reads, so a value may move
  // from the cache to its file at any moment.
  manager->SetWritePeriodMs(20);
  ASSERT_EQ(1, manager->StartWriteThread());
  constexpr int kThreads = 6, kKeys = 20, kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Six threads share three files, two threads to each, while the thread number in the key
      // keeps their values apart.
      const std::wstring file = File("FileList_" + std::to_string(t % 3) + "_20240105.ini");
      for (int r = 1; r <= kRounds; ++r) {
        for (int k = 0; k < kKeys; ++k) {
          const std::wstring key = L"t" + std::to_wstring(t) + L"k" + std::to_wstring(k);
          FileListWriteInt(file, key, r * 1000 + k);
          // No other thread writes this key, so the value just written must come back whether it
          // is still cached or a pass has already taken it to the file.
          EXPECT_EQ(r * 1000 + k, FileListReadInt(file, key, 0));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  manager->StopWriteThread();
  // With the old manager gone, the reads below can only get their values from the files. Each key
  // must hold its last round, 50000 + k.
  CFileListManager::DeleteInstance();  // writes whatever is left
  for (int t = 0; t < kThreads; ++t) {
    const std::wstring file = File("FileList_" + std::to_string(t % 3) + "_20240105.ini");
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(kRounds * 1000 + k,
                FileListReadInt(file, L"t" + std::to_wstring(t) + L"k" + std::to_wstring(k), 0));
    }
    // One header line and the 20 keys of each of the two threads: 41 lines.
    EXPECT_EQ(1u + 2 * kKeys, Lines(file));
  }
}

TEST_F(FileListTest, DeleteInstanceWritesEverythingLeft) {
  const std::wstring file = File("FileList_1_20240105.ini");
  CFileListManager* manager = CFileListManager::GetInstance();
  ASSERT_EQ(1, manager->StartWriteThread());  // its 5000 ms pass never comes
  // 150 values are more than the 100 a pass of the writer thread carries, so deleting the manager
  // has to write past that limit.
  for (int i = 0; i < 150; ++i) FileListWriteInt(file, L"k" + std::to_wstring(i), i);
  CFileListManager::DeleteInstance();
  EXPECT_EQ(151u, Lines(file));
  EXPECT_EQ(149, FileListReadInt(file, L"k149", 0));
  EXPECT_EQ(0u, CFileListManager::GetInstance()->GetCachedCount()) << "a new, empty manager";
}

// Keys rewritten before every pass (the partial jobs' positions) must not keep the keys
// later in the order out of the file.
TEST_F(FileListTest, EveryChangedKeyReachesTheFileWithinBoundedPasses) {
  CFileListManager* manager = CFileListManager::GetInstance();
  const std::wstring file = File("FileList_1_20240105.ini");
  auto key = [](int i) {
    wchar_t text[16];
    swprintf(text, 16, L"k%03d", i);
    return std::wstring(text);
  };
  for (int i = 0; i < 300; ++i) FileListWriteInt(file, key(i), i);
  for (int pass = 0; pass < 3; ++pass) {
    // These 100 keys sort before all the others and fill a whole pass by themselves. The first
    // round repeats the values already cached; the later ones store 1000 + i and 2000 + i.
    for (int i = 0; i < 100; ++i) FileListWriteInt(file, key(i), 1000 * pass + i);  // the busy ones
    manager->WriteFileListItems(100, nullptr);
  }
  CFileListManager::DeleteInstance();
  CFileListManager* fresh = CFileListManager::GetInstance();  // reads come from the file now
  // Only the keys that were not rewritten are checked, and each must still have its first value.
  for (int i = 100; i < 300; ++i) EXPECT_EQ(i, fresh->GetPrivateFileListInt(key(i), file)) << i;
}

// A pass writes each progress file once, whatever number of its keys it carries.
TEST_F(FileListTest, OnePassRewritesEachFileOnce) {
  const std::wstring a = File("a.ini"), b = File("b.ini");
  for (int i = 0; i < 80; ++i) {
    FileListWriteInt(a, L"a" + std::to_wstring(i), i);
    FileListWriteInt(b, L"b" + std::to_wstring(i), i);
  }
  // Non-blocking, so the read loop below ends once the queued events are used up instead of
  // waiting for more.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Set up after the values are cached and before the pass, so the pass is what gets counted. The
  // event comes when a file opened for writing is closed, once for each rewrite.
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CLOSE_WRITE), 0);
  // The limit of 200 is above the 160 cached values, so a single pass takes them all.
  CFileListManager::GetInstance()->WriteFileListItems(200, nullptr);
  std::map<std::string, int> rewrites;
  // The buffer is read as inotify_event records and therefore needs their alignment.
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0) ++rewrites[e->name];
      // Records vary in length: len is the size of the name field that follows the fixed part,
      // padding included.
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  // The whole map is compared, so any other file closed after writing in this directory would fail
  // the test as well.
  EXPECT_EQ((std::map<std::string, int>{{"a.ini", 1}, {"b.ini", 1}}), rewrites);
  EXPECT_EQ(81u, Lines(a));
  EXPECT_EQ(81u, Lines(b));
}

}  // namespace
