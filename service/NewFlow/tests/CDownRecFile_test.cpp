/*
 * Runs CDownRecFile against a real folder in the system temp directory and checks both the
 * recording on disk and the progress keys beside it. A test typically seeds a file with a saved
 * position, names the progress owner, opens the recording and reads the outcome back through
 * FileListReadInt or stat. The folder name carries the process id, so two runs at once do not
 * share files. Teardown also drops the CFileListManager singleton, so no test inherits the state
 * it holds.
 */
#include "service/NewFlow/CDownRecFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/xTextConvert.h"
#include "service/NewFlow/CFileListManager.h"

namespace fs = std::filesystem;

namespace {

class DownRecFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("downrecfile_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    CFileListManager::DeleteInstance();
    fs::remove_all(dir_);
  }
  std::wstring Path() const { return xUtf8ToWide((dir_ / "ch1.264").string()) ; }
  // The owner id and date passed in Own have to match this name: 10001 and 2024-05-20 lead to
  // FileList_10001_20240520.ini, so a seeded key is found on opening.
  std::wstring ProgressFile() const { return xUtf8ToWide((dir_ / "FileList_10001_20240520.ini").string()); }
  int64_t Size() const {
    // A missing file gives -1, which keeps it distinct from an empty file of size 0.
    struct stat st {};
    return stat((dir_ / "ch1.264").c_str(), &st) == 0 ? st.st_size : -1;
  }
  void Existing(int64_t size, int64_t position) {
    std::ofstream(dir_ / "ch1.264", std::ios::binary) << std::string(static_cast<size_t>(size), 'e');
    FileListWriteInt(ProgressFile(), L"ch1.264", position);
  }
  static void Own(CDownRecFile& f) { f.SetProgressOwner("10001", 2024, 5, 20, true); }
  fs::path dir_;
};

TEST_F(DownRecFileTest, ReusesAFileThatFitsAndWritesOnFromItsPosition) {
  Existing(1000, 600);
  CDownRecFile file;
  Own(file);
  int64_t offset = -1;
  ASSERT_EQ(1, file.OpenRecWriter(Path(), 1000, &offset));
  EXPECT_EQ(600, offset);
  EXPECT_EQ(3, file.Write("abc", 1, 3, 77));
  int64_t size = -1, written = -1;
  EXPECT_EQ(1, file.Close(&size, &written, true));
  // The three bytes replace those at 600 to 602, inside the file, so the size stays 1000 while the
  // position becomes 600 + 3 = 603.
  EXPECT_EQ(1000, size);
  EXPECT_EQ(603, written);
  EXPECT_EQ(603, FileListReadInt(ProgressFile(), L"ch1.264", 0));
  EXPECT_EQ(77, FileListReadInt(ProgressFile(), L"ch1.264-pts", 0));
}

TEST_F(DownRecFileTest, AFileLargerThanExpectedIsMadeAnew) {
  Existing(1000, 600);
  CDownRecFile file;
  Own(file);
  int64_t offset = -1;
  ASSERT_EQ(1, file.OpenRecWriter(Path(), 800, &offset));
  EXPECT_EQ(0, offset);
  EXPECT_EQ(800, Size()) << "pre-sized to the expected size";
  EXPECT_EQ(0, FileListReadInt(ProgressFile(), L"ch1.264", 0));
}

// A position past the bytes the file holds would leave a hole behind it.
TEST_F(DownRecFileTest, APositionPastTheFileResumesAtItsEnd) {
  Existing(400, 900);
  CDownRecFile file;
  Own(file);
  int64_t offset = -1;
  // With 0 as the expected size the 400 bytes are kept, and the saved 900 is cut back to 400.
  ASSERT_EQ(1, file.OpenRecWriter(Path(), 0, &offset));
  EXPECT_EQ(400, offset);
}

TEST_F(DownRecFileTest, PositionsPast4GiBStayWhole) {
  // 5 GiB + 3 is 5368709123; cut to 32 bits it would be 1073741827.
  const int64_t size = (int64_t{5} << 30) + 3;
  ASSERT_EQ(1, CDownRecFile::PreSize(Path(), size));
  FileListWriteInt(ProgressFile(), L"ch1.264", size - 10);
  CDownRecFile file;
  Own(file);
  int64_t offset = -1;
  ASSERT_EQ(1, file.OpenRecWriter(Path(), size, &offset));
  EXPECT_EQ(size - 10, offset);
  EXPECT_EQ(size - 10, file.GetPosition());
  EXPECT_EQ(1, file.Seek(size - 1));
  EXPECT_EQ(0, file.Seek(size)) << "not at or past the expected size";
  EXPECT_EQ(0, file.Seek(-1));
}

TEST_F(DownRecFileTest, WithoutAFolderOrAFileNothingHappens) {
  CDownRecFile file;
  int64_t offset = -1;
  EXPECT_EQ(0, file.OpenRecWriter(L"ch1.264", 10, &offset));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(-1, file.Write("x", 1, 1, 0));
  EXPECT_EQ(0, file.GetPosition());
  int64_t size = 5;
  EXPECT_EQ(0, file.Close(&size, nullptr, true));
  // Close overwrites the preset 5 even though nothing was open.
  EXPECT_EQ(0, size);
  EXPECT_EQ(0, file.DeleteFile());
}

TEST_F(DownRecFileTest, DeleteRemovesTheFileAndZeroesTheKeys) {
  CDownRecFile file;
  Own(file);
  int64_t offset = -1;
  ASSERT_EQ(1, file.OpenRecWriter(Path(), 0, &offset));
  EXPECT_EQ(5, file.Write("hello", 1, 5, 9));
  EXPECT_EQ(1, file.DeleteFile());
  EXPECT_EQ(-1, Size());
  EXPECT_EQ(0, FileListReadInt(ProgressFile(), L"ch1.264", 0));
  EXPECT_EQ(0, FileListReadInt(ProgressFile(), L"ch1.264-pts", 0));
}

}  // namespace
