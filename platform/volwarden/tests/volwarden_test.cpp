/*
 * Runs the drive map lookups and the disk choice against real folders in the temp directory. The
 * fixture writes a map where D points to a missing folder while E and F exist. SetUp points the
 * process-wide map path at it for each test and TearDown clears it, while the free-space minimum
 * stays as the last Initialize call left it.
 */
#include "platform/volwarden/volwarden.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/win/DriveMap.h"

namespace fs = std::filesystem;

namespace {

class VolwardenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("volwarden_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "e");
    fs::create_directories(dir_ / "f");
    // F already ends in a slash, which must not be doubled; E has none.
    std::ofstream(dir_ / "drivemap.ini") << "[DRIVES]\r\nD=" << (dir_ / "gone").string()
                                         << "\r\nE=" << (dir_ / "e").string() << "\r\nF="
                                         << (dir_ / "f").string() << "/\r\n";
    SetDriveMapFile((dir_ / "drivemap.ini").string());
    settings_ = (dir_ / "NoltFetchd.ini").string();
  }
  void TearDown() override {
    SetDriveMapFile("");
    fs::permissions(dir_ / "e", fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string settings_;
};

TEST_F(VolwardenTest, DriveMapListsOnlyFoldersThatExist) {
  EXPECT_EQ((std::vector<char>{'E', 'F'}), EnumLocalDrives());
  EXPECT_EQ((dir_ / "f").string() + "/", GetDriveFolder('f'));
  EXPECT_EQ("", GetDriveFolder('Z'));
  EXPECT_EQ("", GetDriveFolder('1'));
}

TEST_F(VolwardenTest, ValidDiskIsTheFirstWritableDriveWithRoom) {
  VOLWARDEN_Initialize(0, settings_.c_str(), 0, 1);
  char letter = 0;
  ASSERT_EQ(0, VOLWARDEN_GetValidDisk(0, 0, &letter));
  EXPECT_EQ('E', letter);
  EXPECT_NE(0, VOLWARDEN_IsDiskWrite('D'));  // mapped to a missing folder
  EXPECT_NE(0, VOLWARDEN_IsDiskWrite('Q'));  // not mapped

  if (::geteuid() != 0) {  // root writes anywhere
    // Without the write bit E fails the writable check, so the search moves on to F.
    fs::permissions(dir_ / "e", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(0, VOLWARDEN_IsDiskWrite('E'));
    ASSERT_EQ(0, VOLWARDEN_GetValidDisk(0, 0, &letter));
    EXPECT_EQ('F', letter);
  }

  // No disk holds a petabyte free: every drive is full.
  std::ofstream(settings_) << "[VOLWARDEN]\r\nMinFreeMB=1000000000\r\n";
  // The minimum is read only in Initialize, so the new settings file counts only after this second
  // call.
  VOLWARDEN_Initialize(0, settings_.c_str(), 0, 1);
  EXPECT_EQ(0, VOLWARDEN_IsDiskFull('F'));
  EXPECT_NE(0, VOLWARDEN_GetValidDisk(0, 0, &letter));
  VOLWARDEN_UnInitialize();
}

}  // namespace
