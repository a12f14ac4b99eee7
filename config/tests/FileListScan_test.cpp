/*
 * Checks the scan that compares the files in a progress file's folder with the byte counts stored
 * under their names, and the small text helpers around it. Each scan runs on real files in a
 * temporary folder and hands its rows to a callback, which the tests collect in a vector. The
 * return value tells whether the progress file could be used, not how many rows came.
 */
#include "config/FileListScan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "config/tests/support/CfgTestFolder.h"

namespace {

std::vector<FileListRow> Scan(const std::string& path, int* result, std::string* message = nullptr) {
  std::vector<FileListRow> rows;
  *result = ScanFileList(path, nullptr, [&](const FileListRow& r) { rows.push_back(r); }, message);
  return rows;
}

TEST(FileListScan, StatusTable) {
  // The arguments are the total and the bytes done; a count below 0 or above the total is an
  // error.
  EXPECT_STREQ("Unfinished", FileListStatus(100, 0));
  EXPECT_STREQ("Unfinished", FileListStatus(100, 99));
  EXPECT_STREQ("Finished", FileListStatus(100, 100));
  EXPECT_STREQ("Finished", FileListStatus(0, 0));
  EXPECT_STREQ("Error", FileListStatus(100, 101));
  EXPECT_STREQ("Error", FileListStatus(100, -1));
  EXPECT_STREQ("Error", FileListStatus(-1, 0)) << "a file past 2 GiB";
}

TEST(FileListScan, FolderAndNotice) {
  EXPECT_EQ("/a/b/", FileListFolder("/a/b/FileList_x_20261219.ini"));
  EXPECT_EQ("", FileListFolder("FileList_x_20261219.ini"));
  EXPECT_EQ("The data has been stored in the clipboard. \r\n short.264", ClipboardNotice("short.264"));
  const std::string fifty(50, 'n');
  EXPECT_EQ("The data has been stored in the clipboard. \r\n " + std::string(37, 'n') + "...",
            ClipboardNotice(fifty));
  // The fixed text takes 46 characters. A name of 40 is shown whole, while the 50 above became 37
  // plus three dots, again 40.
  EXPECT_EQ(std::string(40, 'n'), ClipboardNotice(std::string(40, 'n')).substr(46));
}

TEST(FileListScan, RowsOfTheFolder) {
  CfgTestFolder dir;
  // The key holds the bytes done and the file on disk gives the total: b has all 1048576, c has 3
  // of 10, d claims 9 of 4. The rows are expected in name order.
  const std::string list = dir.Write("FileList_50001_20261219.ini",
                                     "[FILELIST]\r\nb.264=1048576\r\nc.264=3\r\nd.264=9\r\n");
  dir.Write("a.264", "");
  dir.Write("b.264", std::string(1048576, 'b'));
  dir.Write("c.264", std::string(10, 'c'));
  dir.Write("d.264", std::string(4, 'd'));
  std::filesystem::create_directory(dir.Path() + "sub");
  int result = 1;
  std::vector<FileListRow> rows = Scan(list, &result);
  EXPECT_EQ(0, result);
  ASSERT_EQ(4u, rows.size()) << "the progress file and folders are left out";
  EXPECT_EQ("1", rows[0].index);
  EXPECT_EQ("a.264", rows[0].name);
  EXPECT_EQ("Finished", rows[0].status) << "no key and size 0";
  EXPECT_EQ("b.264", rows[1].name);
  EXPECT_EQ("1.000", rows[1].totalMb);
  EXPECT_EQ("1.000", rows[1].downMb);
  EXPECT_EQ("Finished", rows[1].status);
  EXPECT_EQ("Unfinished", rows[2].status);
  EXPECT_EQ("0.000", rows[2].downMb);
  EXPECT_EQ("Error", rows[3].status);
  EXPECT_EQ("4", rows[3].index);
}

TEST(FileListScan, FileBeyond2GiBReadsAsError) {
  CfgTestFolder dir;
  const std::string list = dir.Write("FileList_1_20261219.ini", "[FILELIST]\r\nbig.264=5\r\n");
  {
    std::ofstream big(dir.Path() + "big.264");
  }
  // 2^31 + 10 does not fit a signed 32-bit size, so the row is an Error although 5 bytes done
  // would otherwise be Unfinished.
  ASSERT_EQ(0, ::truncate((dir.Path() + "big.264").c_str(), (1ll << 31) + 10));  // sparse
  int result = 1;
  const std::vector<FileListRow> rows = Scan(list, &result);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("Error", rows[0].status);
}

TEST(FileListScan, MissingFileAndEmptyFolderAndStop) {
  CfgTestFolder dir;
  // Starts at a value other than the expected one, so a scan that leaves it unset fails.
  int result = 0;
  std::string message;
  EXPECT_TRUE(Scan(dir.Path() + "FileList_x.ini", &result, &message).empty());
  EXPECT_EQ(-1, result);
  EXPECT_EQ("The FileList does not exist:\n" + dir.Path() + "FileList_x.ini", message);
  // The comma makes the scan write result before it is compared.
  EXPECT_EQ(-1, (Scan(dir.Path(), &result), result)) << "a folder is no progress file";

  const std::string list = dir.Write("FileList_x.ini", "[FILELIST]\r\n");
  EXPECT_TRUE(Scan(list, &result).empty());
  EXPECT_EQ(0, result);

  dir.Write("a", "1");
  dir.Write("b", "2");
  int asked = 0;
  std::vector<FileListRow> rows;
  // Stops once a row exists: two questions answered false, the third true. A stopped scan still
  // returns 0.
  EXPECT_EQ(0, ScanFileList(list, [&] { return ++asked, !rows.empty(); },
                            [&](const FileListRow& r) { rows.push_back(r); }, nullptr));
  EXPECT_EQ(1u, rows.size()) << "the stop is seen before the next entry";
  EXPECT_EQ(3, asked);
}

}  // namespace
