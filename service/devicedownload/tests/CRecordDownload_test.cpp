// label: redis
// fixtures: redis
// link: testbed_loginsim testbed_simrec
// One found file taken to the storage disk against simrec (the recorder), loginsim (the
// platform server) and the fixture's Redis: the checks before a transfer, the byte-exact
// file, the reports, and the retry table with a clock the test moves.
#include "service/devicedownload/CRecordDownload.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/framekit/framekit.h"
#include "service/devicedownload/CDownloadBase.h"
#include "platform/recwire/RecWire.h"
#include "service/devicedownload/tests/support/DeviceDownloadWorld.h"

namespace {

using namespace ddtest;

// Drives single downloads through Poll and checks their end state, the file on disk and the
// requests the platform server received. The fixture starts Redis, the platform server and a
// recorder whose listing offers a normal, a silent and a busy device; a test sets the server's
// answer to the file query, makes a download from a hand-filled record and polls it until it
// finishes or waits for a retry. Files, recorded requests and the clock live in the shared world,
// so the blocks inside one test build on each other and their order matters.
constexpr uint32_t kSize = 300000;

// Two seconds of H.264 test picture as a raw stream, made by the ffmpeg command.
bool MakeVideo(const std::string& path) {
  // 50 frames at 25 a second give the two seconds. B-frames are off, and a key frame comes at
  // least every 25 frames.
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=25", "-frames:v", "50", "-pix_fmt", "yuv420p",
                                   "-c:v", "libx264", "-bf", "0", "-g", "25", "-f", "h264", path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, "/usr/bin/ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so WIFEXITED is asked first; a failed encode
  // then stops the test before the recorder is started with the file.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The frames of a framekit recording: {type, payload}.
std::vector<std::pair<uint32_t, std::string>> RecordingFrames(const std::string& bytes, std::string* head) {
  // Walks the file by its own lengths: the stream head's length is at byte 8 of the file head, and
  // each frame head has the type at 0 and the payload length at 4. A file shorter than the file
  // head gives no frames and leaves head untouched; a rest too short for a frame head ends the
  // walk.
  std::vector<std::pair<uint32_t, std::string>> frames;
  uint32_t headLen = 0;
  if (bytes.size() < FRAMEKIT_FILE_HEAD_LEN) return frames;
  memcpy(&headLen, bytes.data() + 8, 4);
  *head = bytes.substr(FRAMEKIT_FILE_HEAD_LEN, headLen);
  for (size_t at = FRAMEKIT_FILE_HEAD_LEN + headLen; at + FRAMEKIT_FRAME_HEAD_LEN <= bytes.size();) {
    uint32_t type, len;
    memcpy(&type, bytes.data() + at, 4);
    memcpy(&len, bytes.data() + at + 4, 4);
    frames.emplace_back(type, bytes.substr(at + FRAMEKIT_FRAME_HEAD_LEN, len));
    at += FRAMEKIT_FRAME_HEAD_LEN + len;
  }
  return frames;
}

// Copied out with memcpy because a payload offset need not be aligned for an int32_t.
int32_t I32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

// Starts the servers afresh for each test and holds the helpers that make and poll a download. The
// recorder's files carry today's date, the same day that Make passes to the download.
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
    // Keeps the IDNO of each call, so that a test can see both which device was marked and how
    // often.
    world.context.setDownDevLogDone = [this](const std::string& idno, int, int, int) {
      logDone.push_back(idno);
    };
  }
  void TearDown() override { TestProgramCopy::MarkDone(); }

  std::unique_ptr<CRecordDownload> Make(const char* idno, const char* file, uint32_t attr,
                                        uint32_t length = kSize) {
    // The seconds of the day match the recorder's listing: 3600 is 01:00:00 and 4200 is 01:10:00.
    // A caller whose file is not kSize long must pass the length, as the device log does with
    // 5000.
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
    // The condition itself polls, since the download moves on through Poll. True only says that
    // the file is finished, which a final failure is too, so callers check IsSuccess or IsFailed
    // as well.
    return WaitFor([&] {
      down.Poll(nullptr);
      return down.IsFinished();
    }, ms);
  }
  // Sets the four-byte answer to file query 9: with 0 the download goes on to the transfer, with 1
  // the server already has the file.
  void FileStatus(int32_t status) { ASSERT_TRUE(world.Reply(9, 0, &status, 4)); }
  // The failure after which the file waits its minute.
  bool WaitRetryWait(CRecordDownload& down) {
    // A final failure finishes the file, so IsFinished ends the wait as well.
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

  // The query is a FileStatusQuery: the IDNO at 0, the device path at 40, 300 bytes in all.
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
  // The report carries clock times made from the record's seconds: 3600 becomes hour 1, and 4200
  // becomes 01:10.
  EXPECT_EQ(r.tmFileBegin.wHour, 1);
  EXPECT_EQ(r.tmFileEnd.wMinute, 10);
  EXPECT_EQ(r.uSvrID, SIGNON_GetSvrID());
  EXPECT_EQ(std::string(r.szLocalFile), path);
  // Result 1 with error 0 reports a success; RetryTable shows the pair for a file the device
  // lacks.
  EXPECT_EQ(r.nResult, 1);
  EXPECT_EQ(r.nErrorCode, 0);
  EXPECT_EQ(r.uFileAttr, 2u);
  EXPECT_EQ(r.uAlarmInfo, 5u);
  DownRecInfo info{};
  down->GetDownRecInfo(&info);
  EXPECT_EQ(info.dwDownLen, kSize);
  // No queue key may stay in Redis once the file is done.
  EXPECT_EQ(world.LeftKeys(), 0);
}
DD_COPY_TEST(RecordDownload, TransfersByteExactAndReportsTheFile)

TEST_F(RecordDownloadTest, DISABLED_StreamsThePlaybackIntoARecording) {
  const SYSTEMTIME d = Today();
  const std::string video = world.Dir() + "v.h264";
  // The video has to exist before the recorder is started with a listing that names it.
  ASSERT_TRUE(MakeVideo(video));
  ASSERT_TRUE(world.StartSimRec("device DEVV\nfile DEVV path=/sd/v.264 date=" + DateText(d) +
                                " begin=01:00:00 end=01:00:02 video=v.h264\n"))
      << world.SimOutput();
  FileStatus(0);
  FoundFileRecord f{};
  SetFieldText(f.szFile, sizeof f.szFile, "/sd/v.264");
  f.uBeginSecond = 3600;
  f.uEndSecond = 3602;
  f.uChannel = 1;
  // A length of 1 is far below what arrives, yet the whole video is expected: the listed length
  // must not cut a streamed download short.
  f.uFileLength = 1;
  f.uFileType = 2;
  f.uFileAttr = 2;
  CRecordDownload down(world.context, "DEVV", f, d.wYear, d.wMonth, d.wDay, true, nullptr);
  ASSERT_TRUE(down.IsStreaming());
  ASSERT_TRUE(PollToEnd(down));
  EXPECT_TRUE(down.IsSuccess());
  const std::string path = down.GetLocalPath();
  EXPECT_NE(path.find("/gStorage/RECORD_FILE/(DEVV)/"), std::string::npos) << path;
  EXPECT_NE(path.find("/CH01_"), std::string::npos) << path;
  std::string head;
  const auto frames = RecordingFrames(ReadFile(path), &head);
  // The 50 pictures and the stream header make at least 51 frames.
  ASSERT_GT(frames.size(), 50u);
  EXPECT_EQ(frames[0].first, 2u);  // the 120-byte stream header as the library sends it
  EXPECT_EQ(frames[0].second.size(), 120u);
  std::string stream;
  // Starts at 1 because frame 0 is the stream header, which is not part of the video file.
  for (size_t i = 1; i < frames.size(); ++i) stream += frames[i].second;
  EXPECT_EQ(stream, ReadFile(video));  // every byte of the picture, in order
  EXPECT_EQ(world.LeftKeys(), 0);
}
DD_COPY_TEST(RecordDownload, StreamsThePlaybackIntoARecording)

TEST_F(RecordDownloadTest, DISABLED_ChecksBeforeATransfer) {
  {
    SCOPED_TRACE("a local part resumes at its length");
    FileStatus(0);
    auto down = Make("DEV1", "/sd/rec/a.264", 2);
    // Chosen ahead of the first poll so that the test knows where to plant the partial file.
    ASSERT_TRUE(down->AllocDownPath(nullptr));
    std::filesystem::create_directories(std::filesystem::path(down->GetLocalPath()).parent_path());
    // The first 1000 bytes of the same pattern, so the finished file matches only if the other
    // 299000 are added behind them.
    std::ofstream(down->GetLocalPath(), std::ios::binary) << Pattern("/sd/rec/a.264", 1000);
    ASSERT_TRUE(PollToEnd(*down));
    EXPECT_TRUE(down->IsSuccess());
    EXPECT_EQ(ReadFile(down->GetLocalPath()), Pattern("/sd/rec/a.264", kSize));
    // Takes this block's report away, so that the check at the end of the test sees only reports
    // from the later blocks.
    world.Requests(11);
  }
  {
    SCOPED_TRACE("a complete local copy counts without a transfer or a report");
    // Relies on the complete file the block above left at the same path.
    auto down = Make("DEV1", "/sd/rec/a.264", 2);
    ASSERT_TRUE(PollToEnd(*down));
    EXPECT_TRUE(down->IsSuccess());
    EXPECT_FALSE(down->IsRunning());
  }
  {
    SCOPED_TRACE("the server has it");
    FileStatus(1);
    // The recorder does not list this file, so the success can only come from the server's answer.
    auto down = Make("DEV1", "/sd/rec/other.264", 2);
    ASSERT_TRUE(PollToEnd(*down));
    EXPECT_TRUE(down->IsSuccess());
    EXPECT_TRUE(down->GetLocalPath().empty());  // no path was even chosen
  }
  {
    SCOPED_TRACE("a device log is never asked about and marks the day instead of a report");
    // Clears the queries of the earlier blocks; one found below would then come from the log.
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
DD_COPY_TEST(RecordDownload, ChecksBeforeATransfer)

TEST_F(RecordDownloadTest, DISABLED_RetryTable) {
  FileStatus(0);
  {
    SCOPED_TRACE("90 s without data fail; the third failure is final and unreported");
    auto down = Make("DEVS", "/sd/rec/a.264", 2);
    for (int failure = 1; failure <= 3; ++failure) {
      SCOPED_TRACE(failure);
      // The clock is moved only once the transfer has started, so that the step below measures the
      // time without data and not the checks before it.
      ASSERT_TRUE(WaitFor([&] {
        down->Poll(nullptr);
        return down->IsRunning() && down->IsTransferStarted();
      }));
      // Stops one second short of the limit, where the transfer must still stand; the 1001 ms
      // below then take it 1 ms past, to 90.001 s.
      world.MoveClock(CRecordDownload::kNoDataMs - 1000);
      down->Poll(nullptr);
      EXPECT_FALSE(down->IsRetryWait());  // not yet
      world.MoveClock(1001);
      ASSERT_TRUE(WaitRetryWait(*down));
      EXPECT_EQ(down->GetFailedCount(), failure);
      // Failures 1 and 2 lead to a retry and only the third finishes the file.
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
    // Four rounds, one more than the three failures that end the silent device's download.
    for (int failure = 1; failure <= 4; ++failure) {
      ASSERT_TRUE(WaitRetryWait(*down));
      EXPECT_EQ(down->GetErrorCode(), GPS_ERR_DEV_SESSION_LIMIT);
      EXPECT_FALSE(down->IsFinished());
      world.MoveClock(CRecordDownload::kRetryWaitMs);
      ASSERT_TRUE(WaitFor([&] {
        down->Poll(nullptr);
        // Leaving the wait is no failure of its own, so the count must still be this round's when
        // the next attempt begins.
        return down->GetFailedCount() == failure && (down->IsRunning() || !down->IsRetryWait());
      }));
    }
  }
  {
    SCOPED_TRACE("a block that cannot be queued fails the transfer, which is retried");
    // The download gets no pool while it is made, and the real one is put back at once; the data
    // error below shows that it keeps what it got then.
    world.context.getRedisPool = []() -> xRedisClientPool* { return nullptr; };
    auto down = Make("DEV1", "/sd/rec/a.264", 2);
    world.context.getRedisPool = [this] { return world.Pool(); };
    ASSERT_TRUE(WaitRetryWait(*down));
    EXPECT_TRUE(down->GetWriter()->IsDataError());
    EXPECT_EQ(down->GetFailedCount(), 1);
    EXPECT_FALSE(down->IsFinished());
  }
  // None of the failures so far may have sent a report. This has to be checked before the next
  // block, which does send one.
  EXPECT_TRUE(world.Requests(11).empty());
  {
    SCOPED_TRACE("a file missing on the device (62) finishes and is reported as 2/62");
    auto down = Make("DEV1", "/sd/rec/gone.264", 2);
    ASSERT_TRUE(PollToEnd(*down));
    // A missing file is a third outcome: finished, but neither failed nor a success.
    EXPECT_FALSE(down->IsFailed());
    EXPECT_FALSE(down->IsSuccess());
    const DownRequest report = world.NextRequest(11);
    ASSERT_EQ(report.payload.size(), 656u);
    // Offsets 640 and 644 are nResult and nErrorCode of FileStatusReport.
    EXPECT_EQ(I32(report.payload, 640), 2);
    EXPECT_EQ(I32(report.payload, 644), 62);
  }
}
DD_COPY_TEST(RecordDownload, RetryTable)

}  // namespace
