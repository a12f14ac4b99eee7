/*
 * Checks loading, editing and saving of the disk configuration on a real map file in a fresh temp
 * folder. Each test gets its own root with the folders d1 and d2, and the destructor removes it.
 * The map file does not exist until a test writes it or Save succeeds, which lets the refusal test
 * prove that nothing was written.
 */
#include "platform/volwarden/ui/VolDiskConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class VolDiskConfigTest : public ::testing::Test {
 protected:
  VolDiskConfigTest() {
    // mkdtemp fills in the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/volui-XXXXXX";
    root = std::string(mkdtemp(pattern)) + "/";
    map = root + "drivemap.ini";
    std::filesystem::create_directories(root + "d1");
    std::filesystem::create_directories(root + "d2");
  }
  ~VolDiskConfigTest() override { std::filesystem::remove_all(root); }
  std::string Text() const {
    std::ifstream in(map);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root;
  std::string map;
};

TEST_F(VolDiskConfigTest, LoadEditSaveRoundTrip) {
  // Letters come unsorted and in mixed case, and the last two lines must be skipped: one has no
  // "=", the other a two-letter key.
  std::ofstream(map) << "[OTHER]\r\nx=1\r\n[DRIVES]\r\nE=" << root << "d2\r\nd=" << root
                     << "d1/\r\nbad line\r\nXY=/nowhere\r\n";
  VolDiskConfig c(map);
  c.Load();
  ASSERT_EQ(2u, c.Entries().size());
  EXPECT_EQ('D', c.Entries()[0].letter);
  EXPECT_EQ(root + "d1/", c.Entries()[0].folder);
  EXPECT_EQ(root + "d2/", c.Entries()[1].folder) << "folders end in /";
  EXPECT_EQ('C', c.NextFreeLetter());
  EXPECT_TRUE(c.Set('c', root + "d2"));
  EXPECT_FALSE(c.Set('1', root));
  EXPECT_TRUE(c.Remove('E'));
  EXPECT_FALSE(c.Remove('E'));
  std::string why;
  ASSERT_TRUE(c.Save(&why)) << why;
  // A second object reads the file afresh, so the checks see what was written and not what c holds
  // in memory.
  VolDiskConfig back(map);
  back.Load();
  ASSERT_EQ(2u, back.Entries().size());
  EXPECT_EQ('C', back.Entries()[0].letter);
  EXPECT_EQ('D', back.Entries()[1].letter);
  EXPECT_NE(std::string::npos, Text().find("x=1")) << "other sections kept";
  EXPECT_EQ(std::string::npos, Text().find("E=")) << "removed letter gone";
}

TEST_F(VolDiskConfigTest, RefusedConfigurationsAreNotWritten) {
  VolDiskConfig c(map);
  std::string why;
  EXPECT_FALSE(c.Save(&why));
  EXPECT_FALSE(why.empty()) << "no disk";
  c.Set('D', "relative/dir");
  EXPECT_FALSE(c.Save(&why));
  EXPECT_NE(std::string::npos, why.find("absolute"));
  c.Set('D', root + "missing");
  EXPECT_FALSE(c.Save(&why));
  EXPECT_NE(std::string::npos, why.find("does not exist"));
  // All three refusals happened in Check, before the write.
  EXPECT_FALSE(std::filesystem::exists(map));
}

TEST_F(VolDiskConfigTest, SpaceOfAFolder) {
  const VolDiskSpace s = VolDiskConfig::GetSpace(root + "d1/");
  EXPECT_TRUE(s.present);
  EXPECT_GT(s.totalMB, 0u);
  EXPECT_LE(s.freeMB, s.totalMB);
  EXPECT_FALSE(VolDiskConfig::GetSpace(root + "missing/").present);
}

}  // namespace
