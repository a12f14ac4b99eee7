/*
 * Checks the path functions, which work on the text alone, so the paths named here need not exist.
 * Most cases sit in tables that run the wide and narrow forms on the same input, with separate
 * expected values where a table has a column for each. The table texts are ASCII, so widening them
 * character by character is enough. The last test changes the process environment and puts it back
 * afterwards.
 */
#include "foundation/xPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(xPath, TrailingSeparatorChangesCallersText) {
  std::wstring w = L"/data";
  // Changes the caller's string and returns the same text. A text that already ends in a slash is
  // left alone, and an empty one stays empty instead of turning into the root folder.
  EXPECT_EQ(xAddSlash(w), L"/data/");
  EXPECT_EQ(w, L"/data/");
  EXPECT_EQ(xAddSlash(w), L"/data/");
  std::wstring empty;
  EXPECT_EQ(xAddSlash(empty), L"");
  EXPECT_EQ(empty, L"");
  std::wstring b = L"C:\\data";
  xAddBackslash(b);
  EXPECT_EQ(b, L"C:\\data\\");
  std::string a = "x";
  xAddSlashA(a);
  EXPECT_EQ(a, "x/");
  std::string ab = "C:\\d\\";
  xAddBackslashA(ab);
  EXPECT_EQ(ab, "C:\\d\\");
}

TEST(xPath, FolderParentAndName) {
  // A path without a slash serves as its own folder, parent and name. A path that ends in one is
  // its own folder and has an empty name, while its parent lies one level up: /a/b/ gives /a/.
  struct Case {
    const char *path, *dir, *parent, *name;
  } cases[] = {
      {"file.txt", "file.txt", "file.txt", "file.txt"},
      {"/a/file.txt", "/a/", "/a/", "file.txt"},
      {"/a/b/", "/a/b/", "/a/", ""},
      {"/a/b", "/a/", "/a/", "b"},
      {"abc/", "abc/", "abc ", ""},
      {"", "", "", ""},
      {"a\\b", "a\\b", "a\\b", "a\\b"},  // "\" is an ordinary character in local paths
  };
  for (const auto& c : cases) {
    std::string p = c.path;
    std::wstring w(p.begin(), p.end());
    EXPECT_EQ(xGetFileDirA(p), c.dir) << p;
    EXPECT_EQ(xGetFileDirSlashA(p), c.dir) << p;
    EXPECT_EQ(xGetParentDirA(p), c.parent) << p;
    EXPECT_EQ(xGetFileNameA(p), c.name) << p;
    EXPECT_EQ(xGetFileNameSlashA(p), c.name) << p;
    std::string d = c.dir, par = c.parent, n = c.name;
    EXPECT_EQ(xGetFileDir(w), std::wstring(d.begin(), d.end())) << p;
    EXPECT_EQ(xGetFileDirSlash(w), std::wstring(d.begin(), d.end())) << p;
    EXPECT_EQ(xGetParentDir(w), std::wstring(par.begin(), par.end())) << p;
    EXPECT_EQ(xGetParentDirSlash(w), std::wstring(par.begin(), par.end())) << p;
    EXPECT_EQ(xGetFileName(w), std::wstring(n.begin(), n.end())) << p;
    EXPECT_EQ(xGetFileNameSlash(w), std::wstring(n.begin(), n.end())) << p;
  }
}

TEST(xPath, ExtensionOnlyFromTheFileName) {
  // The two forms disagree on a name that ends in a dot: for name. the wide one returns the dot
  // and the narrow one nothing. A leading dot counts too, so .hidden is all extension.
  struct Case {
    const char *path, *wide, *narrow;
  } cases[] = {
      {"/a/file.mp4", ".mp4", ".mp4"},
      {"/a.b/file", "", ""},  // a dot in a folder name is no extension
      {"C:\\a.b\\file", "", ""},
      {"name.", ".", ""},
      {"x.tar.gz", ".gz", ".gz"},
      {"noext", "", ""},
      {"", "", ""},
      {"/dir/.hidden", ".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    std::string p = c.path;
    std::wstring w(p.begin(), p.end()), want(c.wide, c.wide + std::strlen(c.wide));
    EXPECT_EQ(xGetFileExt(w), want) << p;
    EXPECT_EQ(xGetFileExtA(p), c.narrow) << p;
  }
}

TEST(xPath, ChangeExtension) {
  // An empty new extension strips the old one, and a name without any simply gets the new one
  // appended.
  EXPECT_EQ(xChangeFileExt(L"/log/run.txt", L""), L"/log/run");
  EXPECT_EQ(xChangeFileExt(L"/log/run", L".txt"), L"/log/run.txt");
  EXPECT_EQ(xChangeFileExtA("/log/run.txt", ".bak"), "/log/run.bak");
  // The dot in v1.2 belongs to a folder, so nothing is replaced and .mp4 is appended. In a.b.c
  // just the last part gives way.
  EXPECT_EQ(xChangeFileExtA("/v1.2/run", ".mp4"), "/v1.2/run.mp4");
  EXPECT_EQ(xChangeFileExtA("a.b.c", ".d"), "a.b.d");
}

TEST(xPath, Containment) {
  // The results follow a depth count in which a name goes one level down and .. one level up;
  // falling below the base at any point means outside. a/../../b runs 1, 0, -1, 0 and fails
  // although it ends level with the base. Empty parts, as in a//b, change nothing, and a backslash
  // separates here as a slash does.
  struct Case {
    const char *base, *path;
    bool wide, narrow;
  } cases[] = {
      {"/root", "a/../../b", false, false},
      {"/root", "a/./b", true, true},
      {"/root", "./../b", false, false},  // "." never counts as a level
      {"/root", "a/../b", true, true},
      {"/root", "../x", false, false},
      {"", "../x", false, false},
      {"", "a/b", true, true},
      {"/root", "a\\..\\..\\b", false, false},
      {"/root", "/etc/passwd", false, false},  // rooted paths leave the base
      {"/root", "\\etc", false, false},
      {"/root", "C:x", false, false},
      {"/root", "a//b", true, true},
      {"/root", "", true, true},
      {"/root", "..", false, false},
  };
  for (const auto& c : cases) {
    std::string b = c.base, p = c.path;
    EXPECT_EQ(xIsPathInside(std::wstring(b.begin(), b.end()), std::wstring(p.begin(), p.end())),
              c.wide)
        << p;
    EXPECT_EQ(xIsPathInsideA(b, p), c.narrow) << p;
  }
}

TEST(xPath, TempDir) {
  const char* old = std::getenv("TMPDIR");
  // setenv may overwrite the text that old points to, so it is copied first; afterwards old only
  // tells whether the variable was set.
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(xGetTempDirA("job"), "/var/tmp/job/");
  EXPECT_EQ(xGetTempDir(L"job"), L"/var/tmp/job/");
  EXPECT_EQ(xGetTempDirA(""), "/var/tmp/");
  // A folder text this long gives an empty result rather than a shortened path.
  setenv("TMPDIR", std::string(300, 'x').c_str(), 1);
  EXPECT_EQ(xGetTempDirA("job"), "");
  EXPECT_EQ(xGetTempDir(L"job"), L"");
  unsetenv("TMPDIR");
  EXPECT_EQ(xGetTempDir(L""), L"/tmp/");
  // If the variable was not set at the start, the unsetenv above has already restored that state.
  if (old) setenv("TMPDIR", saved.c_str(), 1);
}
