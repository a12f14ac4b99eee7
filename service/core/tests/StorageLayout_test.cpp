/*
 * Tests how storage folders are named and which drive a file is given. The fixture maps the
 * letters D, E and F to temporary directories and starts the disk library, so that
 * BuildStorageFolder and ChooseStorageDrive work on real paths. The choice tests place files, or
 * take away rights or space, then call Choose and look at the drive and path it wrote. Drive map
 * and disk library are shared by the process, so they are set up and released around each test.
 */
#include "service/core/StorageLayout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/xDateTime.h"
#include "foundation/xTextConvert.h"
#include "platform/volwarden/volwarden.h"
#include "platform/win/DriveMap.h"

namespace fs = std::filesystem;

namespace {

class StorageLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("storage_layout_" + std::to_string(::getpid()));
    // Clears what an aborted run with the same process id may have left behind.
    fs::remove_all(dir_);
    for (const char* d : {"d", "e", "f"}) fs::create_directories(dir_ / d);
    std::ofstream(dir_ / "drivemap.ini")
        << "[DRIVES]\r\nD=" << (dir_ / "d").string()
        << "\r\nE=" << (dir_ / "e").string() << "\r\nF=" << (dir_ / "f").string() << "\r\n";
    // The map file is already complete here, because the temporary stream above closed at the end
    // of its statement.
    SetDriveMapFile((dir_ / "drivemap.ini").string());
    settings_ = (dir_ / "NoltFetchd.ini").string();
    VOLWARDEN_Initialize(0, settings_.c_str(), 0, 1);
  }
  void TearDown() override {
    VOLWARDEN_UnInitialize();
    SetDriveMapFile("");
    // A test may have taken write permission from a drive directory. It has to come back first, or
    // remove_all could not delete the entries inside.
    for (const char* d : {"d", "e", "f"}) fs::permissions(dir_ / d, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::wstring Drive(const char* d) { return xUtf8ToWide((dir_ / d).string()) + L"/"; }
  // The path of the test's file on a drive.
  StorageCandidate Candidate() {
    return [](char drive) {
      const std::wstring folder = BuildStorageFolder(drive, 2, 20, 5, 3, "Bus 7", "10001");
      // An unmapped drive gives an empty folder, which is passed on empty. Appending the file name
      // would turn it into a relative path.
      return folder.empty() ? folder : folder + L"ch1.264";
    };
  }
  void PlaceFile(char drive) {
    const fs::path path(xWideToUtf8(Candidate()(drive)));
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // Results go into drive_ and path_, which start as 0 and empty in each test because gtest builds
  // a new fixture object.
  bool Choose() { return ChooseStorageDrive("test", "10001", "ch1.264", Candidate(), &drive_, &path_); }
  fs::path dir_;
  std::string settings_;
  char drive_ = 0;
  std::wstring path_;
};

TEST_F(StorageLayoutTest, FolderPerTypeVehicleAndDate) {
  // Type 4 ignores the date passed in and files under the current day, so its expected folder must
  // be worked out at run time.
  const std::wstring today = xDateTime::Format(L"yyyy-mm-dd", xDateTime::Now());
  struct Case {
    uint32_t type;
    int year;
    std::string vehicle, idno;
    std::wstring expected;  // under drive D
  } cases[] = {
      {2, 20, "Bus 7", "10001", L"gStorage/RECORD_FILE/Bus 7(10001)/2020-05-03/"},
      {0, 20, "Bus 7", "10001", L"gStorage/RECORD_FILE/Bus 7(10001)/2020-05-03/"},
      {3, 20, "Bus 7", "10001", L"gStorage/RECORD_FILE/Bus 7(10001)/2020-05-03/"},
      {5, 20, "Bus 7", "10001", L"gStorage/RECORD_FILE/Bus 7(10001)/2020-05-03/"},
      {1, 20, "Bus 7", "10001", L"gStorage/JPEG_FILE/Bus 7(10001)/2020-05-03/"},
      {4, 20, "Bus 7", "10001", L"gStorage/LOG_FILE/Bus 7(10001)/" + today + L"/"},
      {2, 2021, "Bus 7", "10001", L"gStorage/RECORD_FILE/Bus 7(10001)/2021-05-03/"},
      {2, 20, "", "10001", L"gStorage/RECORD_FILE/(10001)/2020-05-03/"},
      // Names from outside stay one component.
      {2, 20, "../../etc", "1/2", L"gStorage/RECORD_FILE/.._.._etc(1_2)/2020-05-03/"},
      {2, 20, "..", "..", L"gStorage/RECORD_FILE/..(..)/2020-05-03/"},
      {2, 20, "Bus\xE2\x82\xAC", "10001", L"gStorage/RECORD_FILE/Bus\u20AC(10001)/2020-05-03/"},
  };
  for (const Case& c : cases) {
    // A vehicle and id of ".." keep their dots, since the joined "..(..)" is an ordinary name and
    // not the parent directory. Slashes become "_", so a name cannot add a level.
    EXPECT_EQ(Drive("d") + c.expected, BuildStorageFolder('D', c.type, c.year, 5, 3, c.vehicle, c.idno))
        << c.type << " " << c.vehicle;
  }
  EXPECT_EQ(L"", BuildStorageFolder('Q', 2, 20, 5, 3, "Bus 7", "10001")) << "not mapped";
}

TEST(StorageLayout, SafeNameComponent) {
  EXPECT_EQ(L"a_b", MakeSafeNameComponent(L"a/b"));
  EXPECT_EQ(L"_etc_passwd", MakeSafeNameComponent(L"/etc/passwd"));
  // The length of 3 carries the embedded NUL into the string; it is replaced like a slash.
  EXPECT_EQ(std::wstring(L"a_b"), MakeSafeNameComponent(std::wstring(L"a\0b", 3)));
  EXPECT_EQ(L"", MakeSafeNameComponent(L"."));
  // Only the exact names "." and ".." become empty; three dots are a normal name and stay.
  EXPECT_EQ(L"", MakeSafeNameComponent(L".."));
  EXPECT_EQ(L"...", MakeSafeNameComponent(L"..."));
  EXPECT_EQ(L"a\\b", MakeSafeNameComponent(L"a\\b")) << "a backslash is a plain character here";
}

TEST_F(StorageLayoutTest, NewFileGoesWhereTheDiskLibrarySays) {
  ASSERT_TRUE(Choose());
  EXPECT_EQ('D', drive_);
  EXPECT_EQ(Candidate()('D'), path_);
}

TEST_F(StorageLayoutTest, ExistingFileKeepsTheFirstAcceptedDrive) {
  PlaceFile('E');
  PlaceFile('F');
  ASSERT_TRUE(Choose());
  // Drive D holds no copy and is passed over, although a new file would go there. Of the two
  // drives that have the file, E comes first.
  EXPECT_EQ('E', drive_);
  EXPECT_EQ(Candidate()('E'), path_);
}

TEST_F(StorageLayoutTest, ExistingFileOnARefusedDriveMovesToTheValidDisk) {
  // Permission bits do not stop root, so the drive would not be refused.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  PlaceFile('F');
  // Must follow PlaceFile, which still needs to write there. Read and execute remain, so the
  // existing file can be seen but the directory takes no new entries.
  fs::permissions(dir_ / "f", fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(Choose());
  EXPECT_EQ('D', drive_);
  EXPECT_EQ(Candidate()('D'), path_);
}

TEST_F(StorageLayoutTest, NoDiskGivesNoPath) {
  std::ofstream(settings_) << "[VOLWARDEN]\r\nMinFreeMB=1000000000\r\n";
  // The settings file did not exist when SetUp ran, so the library is initialised again to pick up
  // the free-space minimum.
  VOLWARDEN_Initialize(0, settings_.c_str(), 0, 1);
  PlaceFile('E');  // present, but the disk is full
  EXPECT_FALSE(Choose());
  // Both members still hold their initial values, so a failed choice must leave no half result
  // such as a drive without a path.
  EXPECT_EQ(0, drive_);
  EXPECT_TRUE(path_.empty());
}

}  // namespace
