// label: redis
// fixtures: redis
// link: testbed_loginsim testbed_simrec
// One found file taken to the storage disk against simrec (the recorder), loginsim (the
// platform server) and the fixture's Redis: the checks before a transfer, the byte-exact
// file, the reports, and the retry table with a clock the test moves.
#include "service/devicedownload/CRecordDownload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/recwire/RecWire.h"
#include "service/devicedownload/tests/support/DeviceDownloadWorld.h"

namespace {

using namespace ddtest;

const std::string kLibrary = std::string(NOLT_BINARY_DIR) + "/platform/kvlink/libkvlink.so";
constexpr uint32_t kSize = 300000;

int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

class RecordDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.StartRedis());
    ASSERT_TRUE(world.StartLogin());
    const std::string date = DateText(Today());
    const std::string size = std::to_string(kSize);
    ASSERT_TRUE(world.StartSimRec(
        "device DEV1\n"
        "file DEV1 path=/sd/rec/a.264 date=" + date + " begin=01:00:00 end=01:10:00 size=" + size + "\n"
        "file DEV1 path=/sd/log/d.log date=" + date + " begin=02:00:00 end=02:00:10 size=5000\n"
        "device DEVS silent\n"
        "file DEVS path=/sd/rec/a.264 date=" + date + " begin=01:00:00 end=01:10:00 size=" + size + "\n"
        "device DEVB busy\n"
        "file DEVB path=/sd/rec/a.264 date=" + date + " begin=01:00:00 end=01:10:00 size=" + size + "\n"))
        << world.SimOutput();
    world.context.setDownDevLogDone = [this](const std::string& idno, int, int, int) {
      logDone.push_back(idno);
    };
  }
  void TearDown() override { TestProgramCopy::MarkDone(); }

  std::unique_ptr<CRecordDownload> Make(const char* idno, const char* file, uint32_t attr,
                                        uint32_t length = kSize) {
    FoundFileRecord f{};
    SetFieldText(f.szFile, sizeof f.szFile, file);
    f.uBeginSecond = 3600;
    f.uEndSecond = 4200;
    f.uChannel = 2;
    f.uFileLength = length;
    f.uFileType = 2;
    f.uFileAttr = attr;
    f.uAlarmInfo = 5;
    const SYSTEMTIME d = Today();
    return std::make_unique<CRecordDownload>(world.context, idno, f, d.wYear, d.wMonth, d.wDay,
                                             false, nullptr);
  }
  // Polls as the day's worker does until the file is finished.
  bool PollToEnd(CRecordDownload& down, int ms = 20000) {
    return WaitFor([&] {
      down.Poll(nullptr);
      return down.IsFinished();
    }, ms);
  }
  void FileStatus(int32_t status) { ASSERT_TRUE(world.Reply(9, 0, &status, 4)); }
  // The failure after which the file waits its minute.
  bool WaitRetryWait(CRecordDownload& down) {
    return WaitFor([&] {
      down.Poll(nullptr);
      return down.IsRetryWait() || down.IsFinished();
    });
  }

  DeviceDownloadWorld world;
  std::vector<std::string> logDone;
};

TEST_F(RecordDownloadTest, DISABLED_TransfersByteExactAndReportsTheFile) {
  FileStatus(0);
  ASSERT_TRUE(world.Reply(11, 0));
  auto down = Make("DEV1", "/sd/rec/a.264", 2);
  ASSERT_TRUE(PollToEnd(*down));
  EXPECT_TRUE(down->IsSuccess());
  EXPECT_FALSE(down->IsFailed());
  const std::string path = down->GetLocalPath();
  EXPECT_EQ(path, world.Disk() + "gStorage/RECORD_FILE/(DEV1)/" + DateText(Today()) + "/a.264");
  EXPECT_EQ(ReadFile(path), Pattern("/sd/rec/a.264", kSize));

  const DownRequest query = world.NextRequest(9);
  ASSERT_EQ(query.payload.size(), 300u);
  EXPECT_TRUE(query.sessionOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(query.payload.data()), "DEV1");
  EXPECT_STREQ(reinterpret_cast<const char*>(query.payload.data() + 40), "/sd/rec/a.264");
  const DownRequest report = world.NextRequest(11);
  ASSERT_EQ(report.payload.size(), 656u);
  FileStatusReport r;
  memcpy(&r, report.payload.data(), sizeof r);
  EXPECT_STREQ(r.szDevIDNO, "DEV1");
  EXPECT_EQ(r.uFileLength, kSize);
  EXPECT_EQ(r.uChannel, 2u);
  EXPECT_EQ(r.tmFileBegin.wHour, 1);
  EXPECT_EQ(r.tmFileEnd.wMinute, 10);
  EXPECT_EQ(r.uSvrID, SIGNON_GetSvrID());
  EXPECT_EQ(std::string(r.szLocalFile), path);
  EXPECT_EQ(r.nResult, 1);
  EXPECT_EQ(r.nErrorCode, 0);
  EXPECT_EQ(r.uFileAttr, 2u);
  EXPECT_EQ(r.uAlarmInfo, 5u);
  DownRecInfo info{};
  down->GetDownRecInfo(&info);
  EXPECT_EQ(info.dwDownLen, kSize);
  EXPECT_EQ(world.LeftKeys(), 0);
}
TEST(RecordDownload, TransfersByteExactAndReportsTheFile) {
  TestProgramCopy copy;
  copy.AddFile(kLibrary, "libkvlink.so");
  EXPECT_TRUE(copy.Passes("RecordDownloadTest.DISABLED_TransfersByteExactAndReportsTheFile"));
}

TEST_F(RecordDownloadTest, DISABLED_ChecksBeforeATransfer) {
  {
    SCOPED_TRACE("a local part resumes at its length");
    FileStatus(0);
    auto down = Make("DEV1", "/sd/rec/a.264", 2);
    ASSERT_TRUE(down->AllocDownPath(nullptr));
    std::filesystem::create_directories(std::filesystem::path(down->GetLocalPath()).parent_path());
    std::ofstream(down->GetLocalPath(), std::ios::binary) << Pattern("/sd/rec/a.264", 1000);
    ASSERT_TRUE(PollToEnd(*down));
    EXPECT_TRUE(down->IsSuccess());
    EXPECT_EQ(ReadFile(down->GetLocalPath()), Pattern("/sd/rec/a.264", kSize));
    world.Requests(11);
  }
  {
    SCOPED_TRACE("a complete local copy counts without a transfer or a report");
    auto down = Make("DEV1", "/sd/rec/a.264", 2);
    ASSERT_TRUE(PollToEnd(*down));
    EXPECT_TRUE(down->IsSuccess());
    EXPECT_FALSE(down->IsRunning());
  }
  {
    SCOPED_TRACE("the server has it");
    FileStatus(1);
    auto down = Make("DEV1", "/sd/rec/other.264", 2);
    ASSERT_TRUE(PollToEnd(*down));
    EXPECT_TRUE(down->IsSuccess());
    EXPECT_TRUE(down->GetLocalPath().empty());  // no path was even chosen
  }
  {
    SCOPED_TRACE("a device log is never asked about and marks the day instead of a report");
    world.Requests(9);
    auto down = Make("DEV1", "/sd/log/d.log", 4, 5000);
    ASSERT_TRUE(PollToEnd(*down));
    EXPECT_TRUE(down->IsSuccess());
    EXPECT_EQ(down->GetLocalPath(),
              world.Disk() + "gStorage/LOG_FILE/(DEV1)/" + DateText(Today()) + "/d.log");
    EXPECT_EQ(logDone, std::vector<std::string>{"DEV1"});
    EXPECT_TRUE(world.Requests(9).empty());
  }
  EXPECT_TRUE(world.Requests(11).empty());
}
TEST(RecordDownload, ChecksBeforeATransfer) {
  TestProgramCopy copy;
  copy.AddFile(kLibrary, "libkvlink.so");
  EXPECT_TRUE(copy.Passes("RecordDownloadTest.DISABLED_ChecksBeforeATransfer"));
}

TEST_F(RecordDownloadTest, DISABLED_RetryTable) {
  FileStatus(0);
  {
    SCOPED_TRACE("90 s without data fail; the third failure is final and unreported");
    auto down = Make("DEVS", "/sd/rec/a.264", 2);
    for (int failure = 1; failure <= 3; ++failure) {
      SCOPED_TRACE(failure);
      ASSERT_TRUE(WaitFor([&] {
        down->Poll(nullptr);
        return down->IsRunning() && down->IsTransferStarted();
      }));
      world.MoveClock(CRecordDownload::kNoDataMs - 1000);
      down->Poll(nullptr);
      EXPECT_FALSE(down->IsRetryWait());  // not yet
      world.MoveClock(1001);
      ASSERT_TRUE(WaitRetryWait(*down));
      EXPECT_EQ(down->GetFailedCount(), failure);
      EXPECT_EQ(down->IsFinished(), failure == 3);
      world.MoveClock(CRecordDownload::kRetryWaitMs - 1000);
      down->Poll(nullptr);
      EXPECT_FALSE(down->IsRunning());  // the minute has not passed
      world.MoveClock(1000);
    }
    EXPECT_TRUE(down->IsFailed());
    EXPECT_FALSE(down->IsSuccess());
  }
  {
    SCOPED_TRACE("a device at its session limit (40) is retried without end");
    auto down = Make("DEVB", "/sd/rec/a.264", 2);
    for (int failure = 1; failure <= 4; ++failure) {
      ASSERT_TRUE(WaitRetryWait(*down));
      EXPECT_EQ(down->GetErrorCode(), GPS_ERR_DEV_SESSION_LIMIT);
      EXPECT_FALSE(down->IsFinished());
      world.MoveClock(CRecordDownload::kRetryWaitMs);
      ASSERT_TRUE(WaitFor([&] {
        down->Poll(nullptr);
        return down->GetFailedCount() == failure && (down->IsRunning() || !down->IsRetryWait());
      }));
    }
  }
  EXPECT_TRUE(world.Requests(11).empty());
  {
    SCOPED_TRACE("a file missing on the device (62) finishes and is reported as 2/62");
    auto down = Make("DEV1", "/sd/rec/gone.264", 2);
    ASSERT_TRUE(PollToEnd(*down));
    EXPECT_FALSE(down->IsFailed());
    EXPECT_FALSE(down->IsSuccess());
    const DownRequest report = world.NextRequest(11);
    ASSERT_EQ(report.payload.size(), 656u);
    EXPECT_EQ(I32(report.payload, 640), 2);
    EXPECT_EQ(I32(report.payload, 644), 62);
  }
}
TEST(RecordDownload, RetryTable) {
  TestProgramCopy copy;
  copy.AddFile(kLibrary, "libkvlink.so");
  EXPECT_TRUE(copy.Passes("RecordDownloadTest.DISABLED_RetryTable"));
}

}  // namespace
