/*
 * Writes to a log file that can be switched to another path while in use, and reads the results
 * back from disk. Opening keeps existing content unless emptying is asked for, and the reported
 * size includes what was there before. A second open replaces the current file, and if it fails,
 * size queries and writes report that none is open.
 */
#include "foundation/xRollingFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/tests/support/TempFolder.h"

namespace {

// Reads through a separate stream while the writer may still be open, so it sees just what Write
// has already passed on to the file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(xRollingFile, AppendsToWhatIsThereAndEmptiesOnlyWhenAsked) {
  TempFolder dir;
  const std::string path = dir.MakeFile("a.log", 3);  // three bytes already there
  xRollingFile file;
  ASSERT_TRUE(file.Open(path));
  EXPECT_EQ(path, file.GetPath());
  EXPECT_TRUE(file.Write("line\r\n", 6));
  EXPECT_EQ(9, file.GetSize());
  // The three existing bytes and six new ones make 9. The comparison is strict: 9 is larger than 8
  // but not larger than 9.
  EXPECT_TRUE(file.IsLargerThan(8));
  EXPECT_FALSE(file.IsLargerThan(9));
  EXPECT_EQ(6u, ReadAll(path).size() - 3);

  ASSERT_TRUE(file.Open(path, true));
  EXPECT_EQ(0, file.GetSize());
  EXPECT_TRUE(file.Write("x", 1));
  EXPECT_EQ("x", ReadAll(path));
}

TEST(xRollingFile, MovingOnClosesTheOldFileAndAFailedOpenLeavesNoneOpen) {
  TempFolder dir;
  xRollingFile file;
  ASSERT_TRUE(file.Open(dir.Path() + "1.log"));
  ASSERT_TRUE(file.Write("one", 3));
  ASSERT_TRUE(file.Open(dir.Path() + "2.log"));
  ASSERT_TRUE(file.Write("two", 3));
  EXPECT_EQ("one", ReadAll(dir.Path() + "1.log"));
  EXPECT_EQ("two", ReadAll(dir.Path() + "2.log"));

  // The folder "missing" does not exist, so the open fails. The path is still remembered, although
  // 2.log is no longer open.
  EXPECT_FALSE(file.Open(dir.Path() + "missing/3.log"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(dir.Path() + "missing/3.log", file.GetPath());
  EXPECT_EQ(-1, file.GetSize());
  EXPECT_FALSE(file.IsLargerThan(0));
  EXPECT_FALSE(file.Write("lost", 4));
}

}  // namespace
