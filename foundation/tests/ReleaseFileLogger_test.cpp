#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/CFileLogger.h"

// After the release the log stays usable but writes nothing, not even to the console.
TEST(ReleaseFileLoggerTest, SilencesForGood) {
  CFileLogger* log = GetFileLogger();
  log->SetLogName("ReleaseTest");
  log->WriteLog(2, "before release");
  const std::string file = log->GetFileName();
  ASSERT_FALSE(file.empty());
  const auto size = std::filesystem::file_size(file);
  ReleaseFileLogger();
  testing::internal::CaptureStdout();
  GetFileLogger()->WriteLog(2, "after release");
  GetFileLogger()->WriteRaw(5, "after release");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(GetFileLogger(), log);
  EXPECT_EQ(std::filesystem::file_size(file), size);
}
