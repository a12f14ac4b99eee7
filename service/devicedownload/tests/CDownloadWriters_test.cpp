// label: redis
// fixtures: redis
// link: testbed_loginsim testbed_simrec
// The file and stream writers of a record download over the real libkvlink.so and the
// fixture's redis-server: resume offsets, reported offsets, empty files, queue failures and
// the stream head.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/framekit/framekit.h"
#include "service/core/CRedisConnPool.h"
#include "service/devicedownload/CDownloadFile.h"
#include "service/devicedownload/CDownloadStream.h"
#include "service/devicedownload/CRecordDownload.h"
#include "service/devicedownload/tests/support/DeviceDownloadWorld.h"

namespace {

using namespace ddtest;


FoundFileRecord Found(const char* file, uint32_t attr, uint32_t length) {
  FoundFileRecord f{};
  SetFieldText(f.szFile, sizeof f.szFile, file);
  f.uBeginSecond = 3600;
  f.uEndSecond = 3660;
  f.uChannel = 1;
  f.uFileLength = length;
  f.uFileType = 2;
  f.uFileAttr = attr;
  return f;
}

struct Frame {
  uint32_t type;
  uint64_t stamp;
  std::string data;
};

// A framekit file: its stream head and frames; false when the file is not one.
bool ReadRecording(const std::string& path, std::string* head, std::vector<Frame>* frames) {
  const std::string bytes = ReadFile(path);
  if (bytes.size() < FRAMEKIT_FILE_HEAD_LEN) return false;
  uint32_t magic, headLen;
  memcpy(&magic, bytes.data(), 4);
  memcpy(&headLen, bytes.data() + 8, 4);
  if (magic != FRAMEKIT_FILE_MAGIC || FRAMEKIT_FILE_HEAD_LEN + headLen > bytes.size()) return false;
  *head = bytes.substr(FRAMEKIT_FILE_HEAD_LEN, headLen);
  size_t at = FRAMEKIT_FILE_HEAD_LEN + headLen;
  frames->clear();
  while (at < bytes.size()) {
    if (bytes.size() - at < FRAMEKIT_FRAME_HEAD_LEN) return false;
    Frame f;
    uint32_t len;
    memcpy(&f.type, bytes.data() + at, 4);
    memcpy(&len, bytes.data() + at + 4, 4);
    memcpy(&f.stamp, bytes.data() + at + 8, 8);
    at += FRAMEKIT_FRAME_HEAD_LEN;
    if (bytes.size() - at < len) return false;
    f.data = bytes.substr(at, len);
    at += len;
    frames->push_back(f);
  }
  return true;
}

class WritersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.StartRedis()); }
  void TearDown() override { TestProgramCopy::MarkDone(); }
  // A record download whose writer the test drives by hand.
  std::unique_ptr<CRecordDownload> Make(const char* file, uint32_t attr, bool stream) {
    auto down = std::make_unique<CRecordDownload>(world.context, "DEV1", Found(file, attr, 5000),
                                                  2026, 12, 18, stream, nullptr);
    EXPECT_TRUE(down->AllocDownPath(nullptr));
    std::filesystem::create_directories(std::filesystem::path(down->GetLocalPath()).parent_path());
    return down;
  }
  DeviceDownloadWorld world;
};

TEST_F(WritersTest, DISABLED_FileWriterResumesAndFollowsReportedOffsets) {
  auto down = Make("C:\\rec\\ch1.264", 2, false);
  const std::string path = down->GetLocalPath();
  EXPECT_EQ(path, world.Disk() + "gStorage/RECORD_FILE/(DEV1)/2026-12-18/ch1.264");
  std::ofstream(path, std::ios::binary) << std::string(1000, 'a');
  CDownloadBase* writer = down->GetWriter();
  int64_t offset = -1;
  ASSERT_TRUE(writer->OpenRecWriter(&offset));
  EXPECT_EQ(offset, 1000);
  EXPECT_EQ(writer->GetWrittenBytes(), 1000);

  const std::string b(3000, 'b'), c(500, 'c');
  CDownloadFile::DoDownDataCB(b.data(), 3000, 1000, 0, writer);
  writer->WriteToFile(false, nullptr);  // under the burst size: nothing yet
  EXPECT_EQ(ReadFile(path).size(), 1000u);
  CDownloadFile::DoDownDataCB(c.data(), 500, 200, 0, writer);  // back inside the file
  writer->WriteToFile(true, nullptr);
  EXPECT_FALSE(writer->IsWriteError());
  EXPECT_EQ(writer->GetWrittenBytes(), 700);
  std::string want = std::string(200, 'a') + c + std::string(300, 'a') + b;
  EXPECT_EQ(ReadFile(path), want);

  // A block past what the file holds would leave a hole: refused, the file stays.
  CDownloadFile::DoDownDataCB(c.data(), 500, 9000, 0, writer);
  writer->WriteToFile(true, nullptr);
  EXPECT_TRUE(writer->IsWriteError());
  EXPECT_TRUE(writer->CloseWriter());
  EXPECT_EQ(ReadFile(path), want);
  EXPECT_EQ(world.LeftKeys(), 0);
}
DD_COPY_TEST(Writers, FileWriterResumesAndFollowsReportedOffsets)

TEST_F(WritersTest, DISABLED_WritersThatWroteNothingDeleteTheirFile) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "file");
    auto down = Make("/sd/rec/a.264", 2, stream);
    EXPECT_EQ(down->IsStreaming(), stream);
    int64_t offset = 0;
    ASSERT_TRUE(down->GetWriter()->OpenRecWriter(&offset));
    EXPECT_TRUE(std::filesystem::exists(down->GetLocalPath()));
    down->GetWriter()->WriteToFile(true, nullptr);  // an empty queue writes nothing
    EXPECT_TRUE(down->GetWriter()->CloseWriter());
    EXPECT_FALSE(down->GetWriter()->CloseWriter());
    EXPECT_FALSE(std::filesystem::exists(down->GetLocalPath()));
  }
}
DD_COPY_TEST(Writers, WritersThatWroteNothingDeleteTheirFile)

TEST_F(WritersTest, DISABLED_StreamHeadGoesAheadOfTheFirstFrameOnce) {
  auto down = Make("/sd/rec/b.264", 2, true);
  const std::string path = down->GetLocalPath();
  EXPECT_NE(path.find("CH01_20261218010000_20261218010100_2.nfk"), std::string::npos) << path;
  CDownloadBase* writer = down->GetWriter();
  int64_t offset = 0;
  ASSERT_TRUE(writer->OpenRecWriter(&offset));
  const std::string head1 = "HEAD-ONE", head2 = "HEAD-TWO", f1(3000, 'x'), f2(2000, 'y');
  CDownloadStream::DoDownDataCB(0, head1.data(), 8, 1, 0, writer);
  CDownloadStream::DoDownDataCB(0, f1.data(), 3000, 0x63643000, 40000, writer);
  CDownloadStream::DoDownDataCB(0, f2.data(), 2000, 0x63643100, 80000, writer);
  writer->WriteToFile(false, nullptr);  // 5032 bytes queued: a burst
  CDownloadStream::DoDownDataCB(0, head2.data(), 8, 1, 0, writer);  // late: only the copy
  CDownloadStream::DoDownDataCB(0, f1.data(), 10, 2, 120000, writer);
  writer->WriteToFile(true, nullptr);
  EXPECT_EQ(writer->GetWrittenBytes(), 5010);
  EXPECT_TRUE(writer->CloseWriter());
  std::string head;
  std::vector<Frame> frames;
  ASSERT_TRUE(ReadRecording(path, &head, &frames));
  EXPECT_EQ(head, head1);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].type, 0x63643000u);
  EXPECT_EQ(frames[0].stamp, 40000u);
  EXPECT_EQ(frames[0].data, f1);
  EXPECT_EQ(frames[1].data, f2);
  EXPECT_EQ(frames[2].type, 2u);
}
DD_COPY_TEST(Writers, StreamHeadGoesAheadOfTheFirstFrameOnce)

// Against the real server: a list key that another writer turned into a text refuses every
// push, and keys whose numbers wrapped stay apart.
TEST_F(WritersTest, DISABLED_RedisRefusalsAndWrappedKeys) {
  const std::string key = "wifidown_test:" + std::to_string(getpid()) + ":refused";
  world.context.nextListKey = [&] { return key; };
  auto down = Make("/sd/a.264", 2, false);
  world.Pool()->SetStr(key, "not a list");
  const std::string block(100, 'z');
  CDownloadFile::DoDownDataCB(block.data(), 100, 0, 0, down->GetWriter());
  EXPECT_TRUE(down->GetWriter()->IsDataError());
  world.Pool()->DeleteKey(key);

  CRedisConnPool keys;
  const std::string first = keys.GetNextListKey(1000);
  for (int i = 0; i < 1000; ++i) keys.GetNextListKey(1000);
  const std::string again = keys.GetNextListKey(1000);  // the number 1 once more
  ASSERT_EQ(first.substr(0, first.find(':')), again.substr(0, again.find(':')));
  CRedisFrameQueue a(world.Pool(), first), b(world.Pool(), again);
  a.Init();
  b.Init();
  ASSERT_TRUE(a.PushFrame({0, 4, 0}, "abcd"));
  ASSERT_TRUE(b.PushFrame({0, 4, 0}, "efgh"));
  b.Clear();
  EXPECT_EQ(world.Pool()->ListLen(first), 1);  // the other writer's frame stays
}
DD_COPY_TEST(Writers, RedisRefusalsAndWrappedKeys)

// Without a Redis connection every push fails: after ten attempts the data counts as failed
// and later blocks are dropped at once.
TEST(Writers, BlockThatCannotBeQueuedTenTimesFailsTheData) {
  DeviceDownloadWorld world;  // no Redis started
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "file");
    CRecordDownload down(world.context, "DEV1", Found("/sd/a.264", 2, 100), 2026, 12, 18, stream,
                         nullptr);
    CDownloadBase* writer = down.GetWriter();
    const std::string block(100, 'z');
    world.context.pushRetryMs = 20;
    const auto start = std::chrono::steady_clock::now();
    if (stream)
      CDownloadStream::DoDownDataCB(0, block.data(), 100, 0x63643000, 0, writer);
    else
      CDownloadFile::DoDownDataCB(block.data(), 100, 0, 0, writer);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(writer->IsDataError());
    EXPECT_GE(took, std::chrono::milliseconds(9 * 20));  // nine waits between ten attempts
    world.context.pushRetryMs = 100000;  // a further attempt would hang the test
    if (stream)
      CDownloadStream::DoDownDataCB(0, block.data(), 100, 0x63643000, 0, writer);
    else
      CDownloadFile::DoDownDataCB(block.data(), 100, 0, 0, writer);
    world.context.pushRetryMs = 1;
  }
}

// Names from the device never leave their folder.
TEST(Writers, NameComponentsFromTheDeviceStayInTheirFolder) {
  DeviceDownloadWorld world;
  struct Case {
    const char* idno;
    const char* file;
    std::string want;  // below the day folder's parent; empty: no path
  } cases[] = {
      {"DEV/1", "/sd/a.264", "(DEV_1)/2026-12-18/a.264"},
      {"..", "/sd/a.264", "(..)/2026-12-18/a.264"},  // inside "(...)", never a folder of its own
      {"DEV1", "C:\\rec\\..", ""},
      {"DEV1", "/sd/.", ""},
      {"DEV1", "C:\\rec\\b.264", "(DEV1)/2026-12-18/b.264"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CRecordDownload down(world.context, c.idno, Found(c.file, 2, 10), 2026, 12, 18, false, nullptr);
    EXPECT_EQ(down.AllocDownPath(nullptr), !c.want.empty());
    if (!c.want.empty())
      EXPECT_EQ(down.GetLocalPath(), world.Disk() + "gStorage/RECORD_FILE/" + c.want);
  }
}

}  // namespace
