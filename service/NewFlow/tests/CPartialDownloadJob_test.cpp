// The partial job's names, times, estimate and converter command line.
#include "service/NewFlow/CPartialDownloadJob.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

// Builds a task whose range is given in seconds from midnight of the recording's date. Channel 1
// counts from zero and appears as 2 in the output name.
PartialTaskInfo Task(uint32_t year, uint32_t month, uint32_t day, int32_t begin, int32_t end) {
  PartialTaskInfo task;
  memset(&task, 0, sizeof task);
  task.nTaskID = 9;
  task.recFile.Year = year;
  task.recFile.Month = month;
  task.recFile.Day = day;
  task.recFile.Channel = 1;
  task.recFile.SetDevIDNO("10001");
  task.nRangeBegin = begin;
  task.nRangeEnd = end;
  return task;
}

uint64_t LocalUs(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // With -1 the C library itself decides whether daylight saving time applies, so the expected
  // values hold in any time zone the test runs in.
  t.tm_isdst = -1;
  return static_cast<uint64_t>(mktime(&t)) * 1000000;
}

TEST(CPartialDownloadJob, SecondsCountFromLocalMidnightOfTheRecordingsDate) {
  uint64_t pts = 0;
  // The two-digit year 24 is read as 2024, and the reference year 2030 is not used. 36005 seconds
  // are 10 hours and 5 seconds.
  ASSERT_TRUE(CPartialDownloadJob::SecondsToPts(Task(24, 5, 1, 0, 0).recFile, 36005, 2030, &pts));
  EXPECT_EQ(LocalUs(2024, 5, 1, 10, 0, 5), pts);
  ASSERT_TRUE(CPartialDownloadJob::SecondsToPts(Task(2024, 5, 1, 0, 0).recFile, 86405, 2030, &pts));
  EXPECT_EQ(LocalUs(2024, 5, 2, 0, 0, 5), pts);  // past midnight: the next day
  ASSERT_TRUE(CPartialDownloadJob::SecondsToPts(Task(0, 5, 1, 0, 0).recFile, 0, 2023, &pts));
  EXPECT_EQ(LocalUs(2023, 5, 1, 0, 0, 0), pts);  // no year: the reference year
  // Dates that are none give no time (and no error that ends the service).
  const struct {
    // These cover years before the accepted range, months 0 and 13, and days 0 and 32. For the
    // same dates the file name is empty, so callers must check for that.
    uint32_t year, month, day;
  } bad[] = {{1500, 5, 1}, {24, 0, 1}, {24, 13, 1}, {24, 5, 0}, {24, 5, 32}, {1899, 5, 1}};
  for (const auto& b : bad) {
    EXPECT_FALSE(CPartialDownloadJob::SecondsToPts(Task(b.year, b.month, b.day, 0, 0).recFile, 0, 2024, &pts))
        << b.year << "-" << b.month << "-" << b.day;
    EXPECT_EQ(L"", CPartialDownloadJob::MakeOutputFileName(Task(b.year, b.month, b.day, 0, 10)));
  }
}

TEST(CPartialDownloadJob, OutputNameShowsTheRangeInLocalTime) {
  EXPECT_EQ(L"10001-2-20240501-100005-100015.mp4", CPartialDownloadJob::MakeOutputFileName(Task(24, 5, 1, 36005, 36015)));
  // A range past midnight shows the end's time of day; one on the next day that day.
  EXPECT_EQ(L"10001-2-20240501-235958-000006.mp4", CPartialDownloadJob::MakeOutputFileName(Task(24, 5, 1, 86398, 86406)));
  // The start at 86402 is already 2 seconds into the next day, so the date in the name moves to 2
  // May. In the range above only the end passes midnight, and the date of the start stays.
  EXPECT_EQ(L"10001-2-20240502-000002-000008.mp4", CPartialDownloadJob::MakeOutputFileName(Task(24, 5, 1, 86402, 86408)));
  // An IDNO never leaves the folder.
  PartialTaskInfo task = Task(24, 5, 1, 0, 1);
  task.recFile.SetDevIDNO("../x");
  // The slash becomes an underscore while the dots stay; without a separator they cannot lead to
  // another folder.
  EXPECT_EQ(L".._x-2-20240501-000000-000001.mp4", CPartialDownloadJob::MakeOutputFileName(task));
}

TEST(CPartialDownloadJob, EstimateIsTheConvertedShareOfTheRange) {
  const uint64_t begin = LocalUs(2024, 5, 1, 10, 0, 0);
  const uint64_t hour = 3600ull * 1000000;
  EXPECT_EQ(500, CPartialDownloadJob::EstimateBytes(begin + hour / 2, begin, begin + hour, 1000));
  EXPECT_EQ(0, CPartialDownloadJob::EstimateBytes(begin, begin, begin + hour, 1000));
  // A position at the end of the range gives 0, not the full size; only positions inside the range
  // are estimated.
  EXPECT_EQ(0, CPartialDownloadJob::EstimateBytes(begin + hour, begin, begin + hour, 1000));
  // 2 h into a 2.5 h range of 1 GB: the product passes 64 bits.
  const int32_t gigabyte = 1000000000;
  EXPECT_EQ(800000000, CPartialDownloadJob::EstimateBytes(begin + 2 * hour, begin, begin + 5 * hour / 2, gigabyte));
  // 9 hours are 32400000000 microseconds, and times 2147483647 that is about 7 * 10^19, beyond the
  // 1.8 * 10^19 an unsigned 64-bit number holds. The exact share lies just under 2147483647 and is
  // cut to 2147483646.
  EXPECT_EQ(2147483646, CPartialDownloadJob::EstimateBytes(begin + 9 * hour, begin, begin + 9 * hour + 1, INT32_MAX));
}

}  // namespace

namespace {

TEST(CPartialDownloadJob, ConverterGetsTheLogLevelOfTheProgramFolderWhenItHasOne) {
  // The process id keeps runs at the same time apart. The closing slash is needed because file
  // names are appended to dir directly.
  const std::string dir = (std::filesystem::temp_directory_path() / ("partial_args_" + std::to_string(getpid()))).string() + "/";
  std::filesystem::create_directories(dir);
  CPartialDownloadJob job;
  job.SetProgramDir(dir);
  const std::string pid = std::to_string(getpid());
  std::vector<std::string> args = job.MakeConverterArgs();
  // Two options with their values make 4 arguments, and three paths follow. No task was set, so
  // the id is 0.
  ASSERT_EQ(7u, args.size());  // options, then cache, progress file and output
  EXPECT_EQ((std::vector<std::string>{"--task-id", "0", "--downsvr-pid", pid}),
            std::vector<std::string>(args.begin(), args.begin() + 4));
  // The same job picks the file up on its next call, so the level is read each time the arguments
  // are built. It adds two arguments in front, 9 in all.
  std::ofstream(dir + "LOG.INI") << "[LOG]\r\nLEVEL=1\r\n";
  args = job.MakeConverterArgs();
  ASSERT_EQ(9u, args.size());
  EXPECT_EQ((std::vector<std::string>{"--log-level", "1", "--task-id", "0", "--downsvr-pid", pid}),
            std::vector<std::string>(args.begin(), args.begin() + 6));
  std::filesystem::remove_all(dir);
}

}  // namespace
