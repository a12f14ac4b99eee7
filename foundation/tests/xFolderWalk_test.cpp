/*
 * Runs the folder-walking functions (list, enumerate, copy, move, delete) on real files in
 * temporary folders and checks both the returned value and what is left on disk. Each test builds
 * its own tree with TempFolder, whose Path() ends in a separator, so names are appended to it
 * directly. The functions take wide strings, so paths go through W first. File ages come from
 * setting write times back from the current time, not from waiting.
 */
#include "foundation/xFolderWalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/xTextConvert.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t kDay = 86400;

std::wstring W(const std::string& s) { return xA2W(s); }

// Works on a copy, so the caller's list keeps its order. Directory order is up to the file system,
// so a listing of several files can only be compared after sorting.
std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(xFolderWalk, ExtensionFiltersFoldOrMatchExactly) {
  TempFolder t;
  for (const char* n : {"a.TXT", "b.TXT", "c.TXT", "d.log"}) t.MakeFile(n);
  std::vector<std::wstring> list;
  // The filter .txt finds the .TXT files, so xListFiles folds case; xListFilesByExt below finds
  // none until it is given .TXT exactly. The last argument true yields bare names instead of full
  // paths.
  EXPECT_TRUE(xListFiles(W(t.Path()), list, L".txt", false, true));
  EXPECT_EQ(Sorted(list), (std::vector<std::wstring>{L"a.TXT", L"b.TXT", L"c.TXT"}));
  list.clear();
  EXPECT_TRUE(xListFilesByExt(W(t.Path()), false, L".txt", list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(xListFilesByExt(W(t.Path()), false, L".TXT", list));
  EXPECT_EQ(list.size(), 3u);
  list.clear();
  // Here *.* means no filter at all: d.log is counted too, which makes 4.
  EXPECT_TRUE(xListFiles(W(t.Path()), list, L"*.*", false, true));
  EXPECT_EQ(list.size(), 4u);
  // A missing folder gives false, unlike a search that merely matches nothing, which returned true
  // above.
  EXPECT_FALSE(xListFiles(W(t.Path() + "missing"), list, L"", false, true));
}

TEST(xFolderWalk, ListFilesPutsAFolderAfterItsContents) {
  TempFolder t;
  t.MakeFile("sub/f");
  std::vector<std::wstring> list;
  // The trailing separator is cut off to show that the walk adds one itself. Because sub comes
  // after sub/f, a caller that deletes in list order finds each folder already empty.
  EXPECT_TRUE(xListFiles(W(t.Path().substr(0, t.Path().size() - 1)), list, L"", true, false));
  EXPECT_EQ(list, (std::vector<std::wstring>{W(t.Path() + "sub/f"), W(t.Path() + "sub")}));
  list.clear();
  // With recursion off, the only entry is a folder, and it is neither entered nor listed.
  EXPECT_TRUE(xListFiles(W(t.Path()), list, L"", false, false));
  EXPECT_TRUE(list.empty());
}

TEST(xFolderWalk, LinksOutOfTheTreeAreNeverFollowed) {
  TempFolder t, outside;
  const time_t old = time(nullptr) - 10 * kDay;
  TempFolder::SetWriteTime(outside.MakeFile("keep/old.txt", 1), old);
  TempFolder::SetWriteTime(outside.MakeFile("keep/sub/older.txt", 1), old);
  TempFolder::SetWriteTime(t.MakeFile("tree/own.txt", 1), old);
  fs::create_symlink(outside.Path() + "keep", t.Path() + "tree/link");

  std::vector<std::wstring> list;
  // The link itself appears as an entry, but nothing behind it does. Following it would add
  // old.txt and older.txt to the list.
  xListFiles(W(t.Path() + "tree"), list, L"", true, true);
  EXPECT_EQ(Sorted(list), (std::vector<std::wstring>{L"link", L"own.txt"}));
  list.clear();
  xListFilesByExt(W(t.Path() + "tree"), true, L".txt", list);
  EXPECT_EQ(list, std::vector<std::wstring>{W(t.Path() + "tree/own.txt")});

  // own.txt is ten days old, past the limit of 3, and goes. The files behind the link are just as
  // old and match the same filter, so their survival shows that the link was not entered.
  xDeleteOldFiles(W(t.Path() + "tree"), 3, L"*.txt", L"", true, true);
  EXPECT_FALSE(fs::exists(t.Path() + "tree/own.txt"));
  xDeleteFiles(W(t.Path() + "tree"), L"", true);
  EXPECT_TRUE(xDeleteDirTree(W(t.Path() + "tree")));
  EXPECT_FALSE(fs::exists(t.Path() + "tree"));
  EXPECT_TRUE(fs::exists(outside.Path() + "keep/old.txt"));
  EXPECT_TRUE(fs::exists(outside.Path() + "keep/sub/older.txt"));
  EXPECT_TRUE(xDeleteDirTree(W(t.Path() + "tree")));  // missing counts as done
}

TEST(xFolderWalk, DeleteFilesRemovesTheEmptiedFolder) {
  TempFolder t;
  t.MakeFile("all/a.txt");
  t.MakeFile("all/sub/b.txt");
  // An empty extension matches every file, and with recursion on both levels are emptied, so the
  // folder itself goes as well.
  EXPECT_TRUE(xDeleteFiles(W(t.Path() + "all"), L"", true));
  EXPECT_FALSE(fs::exists(t.Path() + "all"));
  t.MakeFile("some/a.txt");
  t.MakeFile("some/b.log");
  // The filter folds case, so .TXT removes a.txt; b.log does not match and keeps the folder alive.
  EXPECT_TRUE(xDeleteFiles(W(t.Path() + "some"), L".TXT", false));
  EXPECT_FALSE(fs::exists(t.Path() + "some/a.txt"));
  EXPECT_TRUE(fs::exists(t.Path() + "some/b.log"));
}

TEST(xFolderWalk, CopiesReplaceOrKeepAndCarryTheWriteTime) {
  TempFolder t;
  // Lies far enough back that a copy stamped with the current time could not pass for one that
  // carried the time over.
  const time_t when = time(nullptr) - 5000;
  // The second argument is the file size in bytes. Sizes differ between source (3) and targets
  // (9), so a size check tells whether a file was replaced or kept.
  TempFolder::SetWriteTime(t.MakeFile("src/a.txt", 3), when);
  t.MakeFile("src/sub/b.txt", 4);
  t.MakeFile("src/c.log", 5);
  t.MakeFile("copy/a.txt", 9);
  t.MakeFile("tree/a.txt", 9);

  EXPECT_TRUE(xCopyFiles(W(t.Path() + "src"), W(t.Path() + "copy/"), L".txt", true));
  EXPECT_EQ(fs::file_size(t.Path() + "copy/a.txt"), 3u);  // replaced
  EXPECT_EQ(fs::file_size(t.Path() + "copy/sub/b.txt"), 4u);
  EXPECT_FALSE(fs::exists(t.Path() + "copy/c.log"));
  struct stat st;
  ASSERT_EQ(stat((t.Path() + "copy/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, when);

  // Unlike xCopyFiles, this call leaves an existing file alone: tree/a.txt keeps its 9 bytes while
  // the absent c.log and sub/b.txt are added.
  EXPECT_TRUE(xCopyDirTree(W(t.Path() + "src"), W(t.Path() + "tree"), L"", true));
  EXPECT_EQ(fs::file_size(t.Path() + "tree/a.txt"), 9u);  // kept
  EXPECT_EQ(fs::file_size(t.Path() + "tree/c.log"), 5u);
  EXPECT_EQ(fs::file_size(t.Path() + "tree/sub/b.txt"), 4u);
  EXPECT_FALSE(xCopyDirTree(W(t.Path() + "missing"), W(t.Path() + "made"), L"", true));
  EXPECT_TRUE(fs::is_directory(t.Path() + "made"));  // made before the search
  // No name containing .~cp may remain after the copy. The iterator does not descend, so only the
  // top level is checked.
  for (const auto& e : fs::directory_iterator(t.Path() + "tree"))
    EXPECT_EQ(e.path().string().find(".~cp"), std::string::npos);
}

TEST(xFolderWalk, CopyNewerFilesNeedsALaterWriteTime) {
  TempFolder t;
  const time_t when = time(nullptr) - 5000;
  TempFolder::SetWriteTime(t.MakeFile("src/same.txt", 1), when);
  TempFolder::SetWriteTime(t.MakeFile("src/later.txt", 1), when + 1);
  const xDateTime stamp(&when);
  // Equal is not newer: same.txt has exactly the stamp's time and is left out, while later.txt,
  // one second past it, is copied. The call also makes dst, which did not exist.
  EXPECT_TRUE(xCopyNewerFiles(W(t.Path() + "src"), W(t.Path() + "dst"), L"", false, stamp));
  EXPECT_FALSE(fs::exists(t.Path() + "dst/same.txt"));
  EXPECT_TRUE(fs::exists(t.Path() + "dst/later.txt"));
}

TEST(xFolderWalk, MoveFilesNeverOverwritesAndRemovesTheEmptiedSource) {
  TempFolder t;
  t.MakeFile("src/a.txt", 1);
  t.MakeFile("src/sub/b.txt", 2);
  t.MakeFile("dst/a.txt", 7);
  // A taken name is no failure: the call returns true although a.txt stays behind. The emptied sub
  // is removed, but src remains because a.txt is still in it.
  EXPECT_TRUE(xMoveFiles(W(t.Path() + "src"), W(t.Path() + "dst"), L"", true));
  EXPECT_EQ(fs::file_size(t.Path() + "dst/a.txt"), 7u);
  EXPECT_TRUE(fs::exists(t.Path() + "src/a.txt"));  // its name was taken
  EXPECT_EQ(fs::file_size(t.Path() + "dst/sub/b.txt"), 2u);
  EXPECT_FALSE(fs::exists(t.Path() + "src/sub"));
  // Freeing the name lets the second call move a.txt, which empties src, so this time src goes
  // too.
  fs::remove(t.Path() + "dst/a.txt");
  EXPECT_TRUE(xMoveFiles(W(t.Path() + "src"), W(t.Path() + "dst"), L"", true));
  EXPECT_EQ(ReadAll(t.Path() + "dst/a.txt"), "x");
  EXPECT_FALSE(fs::exists(t.Path() + "src"));
}

// Counts calls in the int behind context. The first call makes it 1 and goes on (1 < 2); the
// second makes it 2 and returns false, which ends the walk with the third file unvisited.
bool StopAtSecond(std::wstring, void* context) { return ++*static_cast<int*>(context) < 2; }

TEST(xFolderWalk, EnumFilesStopsWhenTheCallbackSaysSo) {
  TempFolder t;
  for (const char* n : {"a", "b", "c"}) t.MakeFile(n);
  int calls = 0;
  EXPECT_FALSE(xEnumFiles(W(t.Path()), false, L"", StopAtSecond, &calls));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(xEnumFiles(W(t.Path()), false, L"", nullptr, nullptr));
}

TEST(xFolderWalk, DeleteOldFilesByAgeExtensionAndName) {
  TempFolder t;
  const time_t now = time(nullptr);
  // With a limit of 3, b.txt at 3.5 days stays and a.txt at just over 4 goes, so being a fraction
  // past 3 * 86400 seconds is not enough. The extra 60 seconds keep a.txt clear of the four-day
  // boundary.
  TempFolder::SetWriteTime(t.MakeFile("d/a.txt"), now - 4 * kDay - 60);
  TempFolder::SetWriteTime(t.MakeFile("d/b.txt"), now - 3 * kDay - kDay / 2);
  TempFolder::SetWriteTime(t.MakeFile("d/c.log"), now - 10 * kDay);
  // The pattern has a leading blank and a trailing line end, which must be ignored for a.txt to
  // match.
  xDeleteOldFiles(W(t.Path() + "d"), 3, L" *.txt\r\n", L"", false, true);
  EXPECT_FALSE(fs::exists(t.Path() + "d/a.txt"));
  EXPECT_TRUE(fs::exists(t.Path() + "d/b.txt"));
  EXPECT_TRUE(fs::exists(t.Path() + "d/c.log"));  // the folder stays: c.log did not pass

  TempFolder::SetWriteTime(t.MakeFile("e/x.txt"), now - 5 * kDay);
  TempFolder::SetWriteTime(t.MakeFile("e/sub/y.txt"), now - 5 * kDay);
  xDeleteOldFiles(W(t.Path() + "e"), 3, L"*.txt", L"", true, true);
  EXPECT_FALSE(fs::exists(t.Path() + "e"));

  TempFolder::SetWriteTime(t.MakeFile("n/run_1.txt"), now - 5 * kDay);
  TempFolder::SetWriteTime(t.MakeFile("n/other.txt"), now - 5 * kDay);
  fs::create_symlink(t.Path() + "gone", t.Path() + "n/run_dangling.txt");  // time unreadable
  // The name filter run selects run_1.txt and spares other.txt, which is equally old; the empty
  // extension filter excludes nothing.
  xDeleteOldFiles(W(t.Path() + "n"), 3, L"", L"run", false, false);
  EXPECT_FALSE(fs::exists(t.Path() + "n/run_1.txt"));
  EXPECT_TRUE(fs::exists(t.Path() + "n/other.txt"));
  EXPECT_TRUE(fs::is_symlink(t.Path() + "n/run_dangling.txt"));  // not known to be old: kept
}

}  // namespace
