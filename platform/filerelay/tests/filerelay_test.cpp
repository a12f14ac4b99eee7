/*
 * Poses a throwaway folder tree as drive D and checks which peer names resolve to a local file and
 * when a transfer handle is granted. The fixture writes a fresh tree and drive map for each test,
 * then points the map lookup at them. The tests stop at allocation, so no connection is needed.
 */
#include "platform/filerelay/filerelay.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/DriveMap.h"

namespace fs = std::filesystem;

namespace {

class FilerelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run side by side out of each
    // other's tree.
    dir_ = fs::temp_directory_path() / ("filerelay_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "d/gStorage/dev1");
    fs::create_directories(dir_ / "d/other");
    // Each unnamed stream closes at the end of its statement, so the bytes are in the file before
    // a later step opens it.
    std::ofstream(dir_ / "d/gStorage/dev1/a.mp4") << "video";
    std::ofstream(dir_ / "d/other/secret.txt") << "secret";
    fs::create_symlink(dir_ / "d/other/secret.txt", dir_ / "d/gStorage/dev1/link.mp4");
    std::ofstream(dir_ / "drivemap.ini") << "[DRIVES]\r\nD=" << (dir_ / "d").string() << "\r\n";
    SetDriveMapFile((dir_ / "drivemap.ini").string());
  }
  void TearDown() override {
    // The work is stopped before the tree is removed, even when a failed ASSERT left the test
    // early with the work still running.
    FILERELAY_StopWork();
    SetDriveMapFile("");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(FilerelayTest, OnlyRegularFilesUnderAStorageFolderResolve) {
  // The expected path is canonical because the resolver takes links out; a temporary folder that
  // is itself reached through a link would otherwise never compare equal.
  const std::string stored = fs::canonical(dir_ / "d/gStorage/dev1/a.mp4").string();
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"D:\\gStorage\\dev1\\a.mp4", true},
      {"d:/gStorage/dev1/a.mp4", true},
      {"D:\\gStorage\\dev1\\..\\dev1\\a.mp4", true},
      {"D:\\gStorage\\..\\other\\secret.txt", false},  // climbs out
      {"D:\\other\\secret.txt", false},                // not a storage folder
      {"D:\\gStorage\\dev1\\link.mp4", false},         // a link that leads out
      {"D:\\gStorage\\dev1", false},                   // a folder
      {"D:\\gStorage\\dev1\\none.mp4", false},
      {"E:\\gStorage\\dev1\\a.mp4", false},  // unmapped drive
      {"/etc/passwd", false},
      {"gStorage\\dev1\\a.mp4", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::string got = FILERELAY_ResolveStoredFile(c.name);
    EXPECT_EQ(c.ok ? stored : std::string(), got) << c.name;
  }
}

TEST_F(FilerelayTest, AllocationIsRefusedOutsideStorageAndBeforeTheWorkStarts) {
  FILERELAY_HANDLE h = nullptr;
  // The name is a valid stored file, so the refusal can only come from the work not being started.
  EXPECT_EQ(FILERELAY_ERR_STOPPED, FILERELAY_AllocFileDown(&h, "D:\\gStorage\\dev1\\a.mp4", 0, 0, 0));
  ASSERT_EQ(0, FILERELAY_StartWork());
  EXPECT_EQ(FILERELAY_ERR_PATH, FILERELAY_AllocFileDown(&h, "D:\\other\\secret.txt", 0, 0, 0));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(FILERELAY_ERR_PATH, FILERELAY_AllocRecDown(&h, "D:\\gStorage\\..\\other\\secret.txt", 1, "dev1"));
  ASSERT_EQ(0, FILERELAY_AllocRecDown(&h, "D:\\gStorage\\dev1\\a.mp4", 1, "dev1"));
  ASSERT_NE(nullptr, h);
  // This handle is never run, so the test still owns it and has to free it.
  EXPECT_EQ(0, FILERELAY_FreeDown(h));
}

}  // namespace
