// Buffered cache-file writer and reader on real files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/CBufferCacheFile.h"
#include "foundation/CFileLogger.h"
#include "foundation/tests/support/ChildProcess.h"
#include "foundation/tests/support/FileSizeLimit.h"
#include "foundation/tests/support/TempFolder.h"
#include "foundation/xTextConvert.h"

namespace {

// Reads through its own stream, so it sees only what the writer has handed to the file, not what
// it still buffers. A missing file gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A 100-byte record: its number four times over, then its number's low byte.
std::vector<uint8_t> Record(uint32_t n) {
  std::vector<uint8_t> r(100, static_cast<uint8_t>(n));
  for (int i = 0; i < 4; ++i) memcpy(r.data() + 4 * i, &n, 4);
  return r;
}

// Every record whole and in order, numbers rising (gaps allowed); false otherwise.
bool WholeRecordsInOrder(const std::vector<uint8_t>& file, uint32_t* count) {
  // A remainder means that some record was torn, and the loop below would otherwise read past the
  // end.
  if (file.size() % 100 != 0) return false;
  // A signed 64-bit start of -1 lets record 0 pass the "rising" check and still holds any uint32_t
  // number.
  int64_t last = -1;
  for (size_t at = 0; at < file.size(); at += 100) {
    uint32_t n;
    memcpy(&n, file.data() + at, 4);
    // Rebuilding the record from its number and comparing all 100 bytes also catches a record
    // whose start is right but whose tail belongs to another.
    if (static_cast<int64_t>(n) <= last || memcmp(Record(n).data(), file.data() + at, 100) != 0) return false;
    last = n;
  }
  *count = static_cast<uint32_t>(file.size() / 100);
  return true;
}

class BufferCacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override { GetFileLogger()->SetConsoleEcho(false); }
  std::wstring Path(const char* name) const { return xUtf8ToWide(dir.Path() + name); }

  TempFolder dir;
};

}  // namespace

TEST_F(BufferCacheFileTest, WriterBuffersAppendsAndCuts) {
  const std::string path = dir.MakeFile("a.bin", 1000);
  CBufferCacheFileWriter writer(4096);
  ASSERT_TRUE(writer.Open(xUtf8ToWide(path)));
  std::vector<uint8_t> hundred(100, 7);
  ASSERT_TRUE(writer.Write(hundred.data(), 100, nullptr));
  uint64_t at = 0;
  ASSERT_TRUE(writer.Tell(&at));
  // 1000 bytes already in the file plus 100 in the buffer.
  EXPECT_EQ(1100u, at) << "file pointer plus the buffered bytes";
  EXPECT_EQ(1000u, ReadAll(path).size()) << "nothing written before a flush";

  std::vector<uint8_t> big(4097, 1);
  // The refused write must leave the 100 buffered bytes alone; the sizes checked below still count
  // them.
  EXPECT_FALSE(writer.Write(big.data(), 4097, nullptr)) << "larger than the buffer";
  std::vector<uint8_t> full(4000, 2);
  ASSERT_TRUE(writer.Write(full.data(), 4000, nullptr));  // does not fit behind: flushes first
  // 100 + 4000 is more than 4096, so the first 100 bytes go out and the 4000 stay buffered until
  // Close brings the file to 5100.
  EXPECT_EQ(1100u, ReadAll(path).size());
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(5100u, ReadAll(path).size());
  EXPECT_FALSE(writer.Close());

  // Reopening appends; a resume cut leaves the file that long before new bytes follow.
  ASSERT_TRUE(writer.Open(xUtf8ToWide(path)));
  // The cut keeps the first 300 of 5100 bytes, and the next write must land at 300, not at the old
  // end.
  ASSERT_TRUE(writer.Truncate(300));
  ASSERT_TRUE(writer.Write(hundred.data(), 100, nullptr));
  ASSERT_TRUE(writer.Flush());
  std::vector<uint8_t> file = ReadAll(path);
  ASSERT_EQ(400u, file.size());
  EXPECT_EQ(7, file[399]);
  EXPECT_EQ('x', file[299]);

  // A writer destroyed while open writes what it buffered.
  {
    // The inner scope runs the destructor before the size is checked.
    CBufferCacheFileWriter dropped(4096);
    ASSERT_TRUE(dropped.Open(Path("b.bin")));
    ASSERT_TRUE(dropped.Write(hundred.data(), 100, nullptr));
  }
  EXPECT_EQ(100u, ReadAll(dir.Path() + "b.bin").size());

  CBufferCacheFileWriter notOpen(4096);
  EXPECT_FALSE(notOpen.Write(hundred.data(), 100, nullptr));
  EXPECT_FALSE(notOpen.Flush());
}

TEST_F(BufferCacheFileTest, ReaderHandsOutInOrder) {
  std::vector<uint8_t> content(10000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  const std::string path = dir.Path() + "r.bin";
  // The temporary stream closes at the end of the statement, so these 4096 bytes are in the file
  // before the reader opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), 4096);

  CBufferCacheFileReader reader(8192);
  EXPECT_FALSE(reader.Open(Path("missing.bin")));
  ASSERT_TRUE(reader.Open(xUtf8ToWide(path)));
  std::vector<uint8_t> out(10000);
  ASSERT_TRUE(reader.Read(out.data(), 16, nullptr));
  uint64_t at = 0;
  ASSERT_TRUE(reader.Tell(&at));
  EXPECT_EQ(16u, at) << "position of the next byte handed out";
  // Only 4096 - 16 = 4080 bytes are left. The refused read must not move the position, or the next
  // read would lose them.
  EXPECT_FALSE(reader.Read(out.data(), 5000, nullptr)) << "all or nothing without an output count";
  ASSERT_TRUE(reader.Tell(&at));
  EXPECT_EQ(16u, at);
  uint32_t n = 0;
  ASSERT_TRUE(reader.Read(out.data(), 5000, &n)) << "whatever is there with one";
  EXPECT_EQ(4080u, n);
  EXPECT_EQ(0, memcmp(out.data(), content.data() + 16, n));
  // With an output count, a short read succeeds but a read that gets nothing fails with the count
  // at 0.
  EXPECT_FALSE(reader.Read(out.data(), 1, &n));
  EXPECT_EQ(0u, n);

  // The file grows: the rest comes, also through a read larger than the buffer.
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(content.data()) + 4096, 10000 - 4096);
  // The seek goes back to bytes read before the file grew, so the reader must serve both old and
  // new content correctly.
  ASSERT_TRUE(reader.Seek(100, FILE_BEGIN));
  ASSERT_TRUE(reader.Read(out.data(), 10, nullptr));
  EXPECT_EQ(0, memcmp(out.data(), content.data() + 100, 10));
  // 9000 bytes exceed the 8192-byte buffer, and the read starts at 110, so it ends at 9110.
  ASSERT_TRUE(reader.Read(out.data(), 9000, &n));
  EXPECT_EQ(9000u, n);
  EXPECT_EQ(0, memcmp(out.data(), content.data() + 110, 9000));
  ASSERT_TRUE(reader.Tell(&at));
  EXPECT_EQ(9110u, at);
  ASSERT_TRUE(reader.Close());
  EXPECT_FALSE(reader.Read(out.data(), 1, &n));
}

// The file may grow to 1550 bytes: the second buffer of ten records breaks off halfway.
TEST_F(BufferCacheFileTest, FailedWriteLeavesWholeRecords) {
  const std::string path = dir.Path() + "limit.bin";
  ChildProcess child;
  // The limit is set inside a child process, away from the test process. Each step has its own
  // exit code, so the value from Wait names the one that failed.
  ASSERT_TRUE(child.Start([&] {
    if (!LimitFileSize(1550)) return 10;
    CBufferCacheFileWriter writer(1000);
    if (!writer.Open(xUtf8ToWide(path))) return 11;
    uint32_t n = 0;
    for (; n < 20; ++n) {
      // Ten records fill the buffer. Writing record 10 therefore pushes records 0 to 9 out as 1000
      // bytes, and records 10 to 19 wait for the Flush.
      if (!writer.Write(Record(n).data(), 100, nullptr)) return 12;
    }
    // Only 550 of the 1000 bytes fit below the limit, which ends in the middle of record 15.
    if (writer.Flush()) return 13;  // records 10..19 cannot all be written: reported
    LiftFileSizeLimit();
    for (; n < 25; ++n) {
      // The writer must stay usable after the failure once it has cut the file back to the last
      // good end.
      if (!writer.Write(Record(n).data(), 100, nullptr)) return 14;
    }
    return writer.Close() ? 0 : 15;
  }));
  EXPECT_EQ(0, child.Wait());
  uint32_t count = 0;
  std::vector<uint8_t> file = ReadAll(path);
  EXPECT_TRUE(WholeRecordsInOrder(file, &count)) << file.size() << " bytes";
  // Records 10 to 14 would have fitted whole, yet they go too: the cut returns to 1000 bytes,
  // where the failed buffer began.
  EXPECT_EQ(15u, count) << "records 0-9 and 20-24";
}

TEST_F(BufferCacheFileTest, WriterThatCannotCutBackStops) {
  CBufferCacheFileWriter writer(1000);
  // On Linux this device opens normally but fails each write with "no space left", and it has no
  // length that could be cut back.
  ASSERT_TRUE(writer.Open(L"/dev/full"));
  ASSERT_TRUE(writer.Write(Record(1).data(), 100, nullptr));
  EXPECT_FALSE(writer.Flush());
  EXPECT_FALSE(writer.Write(Record(2).data(), 100, nullptr)) << "nothing may follow partial data";
}
