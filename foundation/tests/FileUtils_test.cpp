/*
 * Exercises the file helpers on real files: listing by write time, trimming a folder to a size
 * limit, deleting and copying trees, probing and stamping files, and picking a writable folder.
 * Each file test builds its own scratch folder, fills it with files of chosen sizes and times,
 * calls the helper and then looks at what is left on disk. Paths are joined by plain
 * concatenation, so TempFolder::Path() has to end with a slash. The drive test also swaps the
 * drive map file setting and puts the old one back as its last step.
 */
#include "foundation/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/GuidUtils.h"
#include "platform/win/DriveMap.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1048576;

TEST(FileUtils, DeleteOldestFilesTrimsFromTheOldest) {
  TempFolder t;
  const time_t base = time(nullptr) - 100000;
  for (int i = 0; i < 12; ++i) {
    std::string p = t.MakeFile("f" + std::to_string(11 - i), kMiB);  // names do not sort by age
    // i = 0 makes f11 the oldest and i = 11 makes f0 the newest, a minute apart, so a trim that
    // went by name would delete the wrong files.
    TempFolder::SetWriteTime(p, base + i * 60);
  }
  DeleteOldestFiles(t.Path(), 100);  // limit above the total: nothing goes
  std::list<FileRecord> files;
  uint64_t total = 0;
  ListFilesByTime(t.Path(), files, total);
  EXPECT_EQ(files.size(), 12u);
  EXPECT_EQ(total, 12 * kMiB);

  DeleteOldestFiles(t.Path(), 10);  // a total equal to the limit is not below it
  // Files go while the total is at or above the limit: 12, 11 and 10 MiB each cost one file and 9
  // MiB ends it. That removes i = 0 to 2 (f11, f10, f9) and keeps i = 3 onward.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(FileExists(t.Path() + "f" + std::to_string(11 - i)), i >= 3) << i;
}

TEST(FileUtils, ListFilesByTimeOrdersAndSkipsFoldersAndLinks) {
  TempFolder t;
  const time_t base = time(nullptr) - 5000;
  TempFolder::SetWriteTime(t.MakeFile("new", 3), base + 100);
  TempFolder::SetWriteTime(t.MakeFile("old", 5), base);
  TempFolder::SetWriteTime(t.MakeFile("mid", 7), base + 50);
  // Neither the 11 bytes in the subfolder nor the 1000 bytes behind the link may count: the
  // expected total is 3 + 5 + 7 = 15.
  t.MakeFile("sub/inner", 11);
  TempFolder outside;
  outside.MakeFile("big", 1000);
  fs::create_symlink(outside.Path() + "big", t.Path() + "link");
  std::list<FileRecord> files;
  // Starts at a nonzero value to show that the total is set and not added to, which would give
  // 114.
  uint64_t total = 99;
  ListFilesByTime(t.Path(), files, total);
  std::vector<std::string> names;
  for (const FileRecord& f : files) names.push_back(fs::path(f.path).filename());
  EXPECT_EQ(names, (std::vector<std::string>{"old", "mid", "new"}));
  EXPECT_EQ(total, 15u);
  EXPECT_EQ(files.front().path, t.Path() + "old");
  // A missing folder has to reset the total as well, or the 15 from the call before would remain.
  ListFilesByTime(t.Path() + "missing/", files, total);
  EXPECT_EQ(total, 0u);
}

TEST(FileUtils, SizesOver4GiB) {
  TempFolder t;
  const std::string p = t.Path() + "sparse";
  int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5368709137 bytes do not fit in 32 bits; a size cut to 32 bits would read as 1 GiB + 17.
  // ftruncate sets the length without writing data, so the file takes hardly any disk space.
  const uint64_t size = 5 * 1024 * kMiB + 17;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
  EXPECT_EQ(GetFileSizeByName(p), size);
  std::list<FileRecord> files;
  uint64_t total = 0;
  ListFilesByTime(t.Path(), files, total);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.front().size, size);
  EXPECT_EQ(total, size);
  DeleteOldestFiles(t.Path(), 5 * 1024);  // 5 GiB + 17 is not below 5 GiB
  EXPECT_FALSE(FileExists(p));
  EXPECT_EQ(GetFileSizeByName(p), 0u);
  // A folder gives 0, the same answer as a missing file.
  EXPECT_EQ(GetFileSizeByName(t.Path()), 0u);
}

TEST(FileUtils, DeleteDirTreeKeepsDotFilesAndStaysInsideTheTree) {
  TempFolder t;
  TempFolder outside;
  outside.MakeFile("precious/data", 4);
  t.MakeFile("a/b/c.txt", 1);
  t.MakeFile("a/x", 1);
  // Both links lead out of the tree. The links themselves must go with folder a, while the data
  // they point to has to survive.
  fs::create_symlink(outside.Path() + "precious", t.Path() + "a/b/dirlink");
  fs::create_symlink(outside.Path() + "precious/data", t.Path() + "a/filelink");
  EXPECT_TRUE(DeleteDirTree(t.Path() + "a"));
  EXPECT_FALSE(FileExists(t.Path() + "a"));
  EXPECT_TRUE(FileExists(outside.Path() + "precious/data"));

  t.MakeFile("k/.keep");
  t.MakeFile("k/other");
  // The dot file stays and so does the folder that holds it, yet the call still reports success.
  EXPECT_TRUE(DeleteDirTree(t.Path() + "k/"));
  EXPECT_TRUE(FileExists(t.Path() + "k/.keep"));
  EXPECT_FALSE(FileExists(t.Path() + "k/other"));
  EXPECT_FALSE(DeleteDirTree(t.Path() + "missing"));
}

TEST(FileUtils, CopyDirTreeReplacesFilesAndStaysInsideTheTree) {
  TempFolder t, outside;
  outside.MakeFile("secret/data", 4);
  t.MakeFile("src/a", 1);
  t.MakeFile("src/sub/deeper/b", 2);
  t.MakeFile("src/.hidden", 3);
  fs::create_symlink(outside.Path() + "secret", t.Path() + "src/link");
  // Already there with 9 bytes; a size of 1 after the copy proves that it was replaced.
  t.MakeFile("dst/a", 9);
  // The two calls cover a target that does not exist yet and one that does, and a source written
  // without and with its trailing slash.
  EXPECT_TRUE(CopyDirTree(t.Path() + "dst/new", t.Path() + "src"));
  EXPECT_TRUE(CopyDirTree(t.Path() + "dst", t.Path() + "src/"));
  for (const char* d : {"dst/", "dst/new/"}) {
    EXPECT_EQ(GetFileSizeByName(t.Path() + std::string(d) + "a"), 1u) << d;
    EXPECT_EQ(GetFileSizeByName(t.Path() + std::string(d) + "sub/deeper/b"), 2u) << d;
    EXPECT_EQ(GetFileSizeByName(t.Path() + std::string(d) + ".hidden"), 3u) << d;
    // fs::exists follows links, so this catches both a link copied as a link and a link copied as
    // a folder with its contents.
    EXPECT_FALSE(fs::exists(t.Path() + std::string(d) + "link/data")) << d;
  }
  EXPECT_FALSE(CopyDirTree(t.Path() + "x", t.Path() + "missing"));
  EXPECT_FALSE(fs::exists(t.Path() + "x"));
}

TEST(FileUtils, CreateProbeAndStamp) {
  TempFolder t;
  const std::string p = t.Path() + "f";
  EXPECT_TRUE(CreateFileOfSize(p, 4096));
  EXPECT_EQ(GetFileSizeByName(p), 4096u);
  EXPECT_FALSE(CreateFileOfSize(p, -1));
  EXPECT_TRUE(CanCreateFile(p));
  EXPECT_TRUE(FileExists(p));
  // After the refused size and the probe the file is still there, but its 4096 bytes are gone.
  // Contents do not survive this pair of calls.
  EXPECT_EQ(GetFileSizeByName(p), 0u);
  EXPECT_FALSE(CanCreateFile(t.Path() + "no/such/f"));

  tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  // Lets mktime decide whether summer time applies, so the local clock fields read back below
  // equal the ones set here.
  when.tm_isdst = -1;
  TempFolder::SetWriteTime(p, mktime(&when));
  SYSTEMTIME st{};
  ASSERT_TRUE(GetFileWriteTime(p, &st));
  EXPECT_EQ(st.wYear, 2024);
  // wMonth counts from 1, tm_mon from 0.
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 2);
  EXPECT_EQ(st.wHour, 3);
  EXPECT_EQ(st.wMinute, 4);
  EXPECT_EQ(st.wSecond, 5);
  EXPECT_FALSE(GetFileWriteTime(t.Path() + "missing", &st));
  std::string version = "kept";
  EXPECT_FALSE(GetOwnFileVersion(version));
  EXPECT_EQ(version, "kept");
}

TEST(FileUtils, PrepareWritableDirProbesThenFallsBackToTheDrive) {
  TempFolder tmp;
  std::string disk = tmp.Path() + "diskD/";
  std::filesystem::create_directories(disk);
  std::string map = tmp.MakeFile("drivemap.ini");
  std::ofstream(map) << "[DRIVES]\r\nD=" << disk << "\r\n";
  std::string oldMap = GetDriveMapFile();
  SetDriveMapFile(map);

  std::string path = tmp.Path() + "a/b/";
  EXPECT_TRUE(PrepareWritableDir('D', "gStorage", path));
  EXPECT_EQ(path, tmp.Path() + "a/b/");  // writable: kept
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // The probe file used to test for write access must not be left behind.
  EXPECT_FALSE(std::filesystem::exists(path + "~tm_p~"));

  struct {
    const char* what;
    std::string path;
    char drive;
    std::string folder;
    bool ok;
    std::string result;
  } cases[] = {
      {"empty path", "", 'D', "gStorage", true, disk + "gStorage/"},
      {"unwritable path", tmp.MakeFile("plainfile") + "/sub/", 'D', "gStorage/x", true, disk + "gStorage/x/"},
      {"unmapped drive", "", 'Q', "gStorage", false, ""},
      {"folder climbing out", "", 'D', "../outside", false, ""},
      {"rooted folder", "", 'D', "/etc", false, ""},
  };
  // The path goes in as the wish and comes out as the folder chosen. In the second case a plain
  // file stands where a parent folder is needed, so the wish cannot be created and the result is
  // the mapped drive plus the folder name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = c.path;
    EXPECT_EQ(PrepareWritableDir(c.drive, c.folder, p), c.ok);
    if (c.ok) {
      EXPECT_EQ(p, c.result);
      EXPECT_TRUE(std::filesystem::is_directory(p));
    }
  }
  // From diskD/ the folder "../outside" would land here; its absence shows that the refusal came
  // without creating anything.
  EXPECT_FALSE(std::filesystem::exists(tmp.Path() + "outside"));
  SetDriveMapFile(oldMap);
}

TEST(GuidUtils, MakeGuidStringGivesFreshHexTexts) {
  // 32 hex digits and the terminating NUL; the text has no dashes or braces.
  char a[33], b[33];
  ASSERT_TRUE(MakeGuidString(a));
  ASSERT_TRUE(MakeGuidString(b));
  EXPECT_EQ(strlen(a), 32u);
  EXPECT_EQ(strspn(a, "0123456789ABCDEF"), 32u);
  EXPECT_STRNE(a, b);
}

}  // namespace
