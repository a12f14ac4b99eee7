// Frame cache file: a writer thread appending records while readers follow the file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/CFileLogger.h"
#include "foundation/CFrameCacheFile.h"
#include "foundation/tests/support/ChildProcess.h"
#include "foundation/tests/support/FileSizeLimit.h"
#include "foundation/tests/support/TempFolder.h"
#include "foundation/xTextConvert.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so the limits below measure real
// waiting.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The bytes depend on the sequence number and the offset. i * 13 alone repeats every 256 bytes;
// the i >> 9 term shifts the pattern every 512, so misplaced blocks do not match so easily.
std::vector<uint8_t> Payload(uint64_t seq, uint32_t length) {
  std::vector<uint8_t> p(length);
  for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(seq * 31 + i * 13 + (i >> 9));
  return p;
}

// The kind field carries a checksum of the payload, the timestamp the sequence number.
uint32_t Checksum(const uint8_t* data, uint32_t length) {
  // 32-bit FNV-1a: xor the byte in, then multiply, with wraparound intended. An empty payload
  // gives the start value.
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < length; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// True means that the writer accepted the frame; it may reach the file only later, from the
// writer's thread.
bool QueueNumbered(CFrameCacheFileWriter& writer, uint64_t seq, uint32_t length) {
  std::vector<uint8_t> p = Payload(seq, length);
  return writer.WriteFrame(p.data(), length, Checksum(p.data(), length), seq);
}

// The stream closes at the end of the statement, so a reader can see the bytes as soon as this
// returns.
void AppendBytes(const std::string& path, const void* data, size_t n) {
  std::ofstream(path, std::ios::binary | std::ios::app).write(static_cast<const char*>(data), n);
}

// A file that cannot be opened counts as size 0, so polling loops may start before anything has
// been written.
uint64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

struct Record {
  FrameRecordHeader header;
  std::vector<uint8_t> payload;
};

// Reads every record until the reader reports something other than a frame.
std::vector<Record> ReadRecords(CFrameCacheFileReader& reader, FrameReadResult* last) {
  std::vector<Record> records;
  // A record with its header has to fit the writer's buffer, so a payload buffer of that size
  // holds every frame the writer accepts.
  std::vector<uint8_t> buffer(CFrameCacheFileWriter::kBufferSize);
  FrameRecordHeader h;
  while (reader.ReadFrame(&h, buffer.data(), static_cast<uint32_t>(buffer.size()), last)) {
    // The payload is copied because the next ReadFrame reuses the buffer.
    records.push_back({h, std::vector<uint8_t>(buffer.begin(), buffer.begin() + h.length)});
  }
  return records;
}

// Every record is whole, carries its checksum, and the numbers rise; the count of records.
int CheckRecords(const std::vector<Record>& records, bool gapsAllowed) {
  // Starting at -1 makes 0 the required first number when gaps are not allowed. After record 2,
  // strict checking accepts only 3, while with gaps 5 passes too. The result is -1 for a bad
  // record and 0 for an empty list.
  int64_t last = -1;
  for (const Record& r : records) {
    if (Checksum(r.payload.data(), r.header.length) != r.header.kind) return -1;
    int64_t seq = static_cast<int64_t>(r.header.timestamp);
    if (gapsAllowed ? seq <= last : seq != last + 1) return -1;
    last = seq;
  }
  return static_cast<int>(records.size());
}

class FrameCacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override { GetFileLogger()->SetConsoleEcho(false); }
  std::string Name(const char* name) const { return dir.Path() + name; }
  static std::wstring Wide(const std::string& path) { return xUtf8ToWide(path); }

  TempFolder dir;
};

// Collects progress reports as pairs: positions[i] belongs to timestamps[i]. The callback locks
// because it can run on the writer's thread; the tests read the vectors without the lock only
// after Close has returned.
struct Progress {
  std::mutex lock;
  std::vector<uint64_t> positions;
  std::vector<uint64_t> timestamps;
  // Static, so that it fits a plain function pointer; the object comes back through context. The
  // header is read during the call and its pointer is not kept.
  static void Callback(void* context, uint64_t position, const FrameRecordHeader* last) {
    Progress* p = static_cast<Progress*>(context);
    std::lock_guard guard(p->lock);
    p->positions.push_back(position);
    p->timestamps.push_back(last->timestamp);
  }
};

}  // namespace

TEST_F(FrameCacheFileTest, HalfRecordsAreNotYet) {
  const std::string path = Name("half.cache");
  const FrameRecordHeader h{0x63643000, 20, 99};
  const std::vector<uint8_t> payload = Payload(1, 20);
  // The header is 16 bytes, so one byte is missing and not even the length may be trusted yet.
  AppendBytes(path, &h, 15);
  CFrameCacheFileReader reader;
  ASSERT_TRUE(reader.Open(Wide(path)));
  FrameRecordHeader out{};
  std::vector<uint8_t> buffer(64);
  FrameReadResult r;
  EXPECT_FALSE(reader.ReadFrame(&out, buffer.data(), 64, &r)) << "15 bytes of a header";
  EXPECT_EQ(FrameReadResult::kNotYet, r);
  AppendBytes(path, reinterpret_cast<const char*>(&h) + 15, 1);
  AppendBytes(path, payload.data(), 10);

  // The rest comes while ReadFrame waits: it returns the record.
  std::thread late([&] {
    usleep(300000);
    AppendBytes(path, payload.data() + 10, 10);
  });
  auto start = Clock::now();
  ASSERT_TRUE(reader.ReadFrame(&out, buffer.data(), 64, &r));
  // The helper thread starts its 300 ms before the clock is read here, so the lower limit leaves
  // 50 ms of slack.
  EXPECT_GE(MsSince(start), 250);
  late.join();
  EXPECT_EQ(99u, out.timestamp);
  EXPECT_EQ(20u, out.length);
  EXPECT_EQ(0, memcmp(buffer.data(), payload.data(), 20));

  // A writer that died mid-record: a bounded "not yet", and the lock is free meanwhile.
  AppendBytes(path, &h, 16);
  AppendBytes(path, payload.data(), 10);
  std::atomic<int64_t> tellTook{-1};
  std::thread other([&] {
    // After 200 ms ReadFrame is already waiting for the missing 10 bytes, so Tell competes with it
    // for the lock.
    usleep(200000);
    auto t = Clock::now();
    uint64_t at;
    reader.Tell(&at);
    tellTook = MsSince(t);
  });
  start = Clock::now();
  EXPECT_FALSE(reader.ReadFrame(&out, buffer.data(), 64, &r));
  EXPECT_EQ(FrameReadResult::kNotYet, r);
  EXPECT_LT(MsSince(start), 2500);
  other.join();
  EXPECT_LT(tellTook.load(), 150) << "the wait does not hold the lock while it sleeps";
  uint64_t at = 0;
  ASSERT_TRUE(reader.Tell(&at));
  // The first record took 16 + 20 = 36 bytes. Staying there lets a later call read the second
  // record from its header once the rest has arrived.
  EXPECT_EQ(36u, at) << "nothing of the half record consumed";
  AppendBytes(path, payload.data() + 10, 10);
  EXPECT_TRUE(reader.ReadFrame(&out, buffer.data(), 64, &r));

  // Closed during the wait: false at once.
  AppendBytes(path, &h, 16);
  std::thread closer([&] {
    usleep(150000);
    reader.Close();
  });
  start = Clock::now();
  EXPECT_FALSE(reader.ReadFrame(&out, buffer.data(), 64, &r));
  EXPECT_EQ(FrameReadResult::kClosed, r);
  // Close comes after about 150 ms, and the waiting call must notice it soon instead of using up
  // its full wait.
  EXPECT_LT(MsSince(start), 800);
  closer.join();
}

TEST_F(FrameCacheFileTest, LengthThatDoesNotFitIsAFormatError) {
  const std::string path = Name("bad.cache");
  struct Case {
    uint32_t length;
    uint32_t buffer;
  };
  // The first length exceeds the caller's buffer. The second fits the stated buffer, but 2 MiB
  // plus the header is more than a writer can produce. The third would wrap to 15 if 16 were added
  // in 32 bits, and so look small.
  for (const Case& c : {Case{100, 64}, Case{0x200000, 0x400000}, Case{0xFFFFFFFF, 0xFFFFFFFF}}) {
    // AppendBytes only appends, so the file of the previous case has to go first.
    std::remove(path.c_str());
    FrameRecordHeader h{1, c.length, 5};
    AppendBytes(path, &h, 16);
    // For the first case these 200 bytes cover the whole 100-byte payload, so missing data cannot
    // be the reason for its refusal.
    std::vector<uint8_t> some(200, 1);
    AppendBytes(path, some.data(), some.size());
    CFrameCacheFileReader reader;
    ASSERT_TRUE(reader.Open(Wide(path)));
    FrameRecordHeader out{};
    // The sizes passed in go beyond these 128 bytes in two cases, so the length must be rejected
    // before any payload is copied.
    uint8_t small[128];
    FrameReadResult r;
    EXPECT_FALSE(reader.ReadFrame(&out, small, c.buffer, &r)) << c.length;
    EXPECT_EQ(FrameReadResult::kBadFormat, r) << c.length;
    // Starting at 1 shows that Tell really stored the 0.
    uint64_t at = 1;
    ASSERT_TRUE(reader.Tell(&at));
    EXPECT_EQ(0u, at) << "nothing consumed";
  }
}

TEST_F(FrameCacheFileTest, OversizedFrameIsDropped) {
  const std::string path = Name("big.cache");
  CFrameCacheFileWriter writer;
  ASSERT_TRUE(writer.Open(Wide(path)));
  ASSERT_TRUE(QueueNumbered(writer, 0, 1000));
  std::vector<uint8_t> big(0x200000);
  EXPECT_FALSE(writer.WriteFrame(big.data(), 0x200000, 1, 1)) << "16 + 2 MiB does not fit the buffer";
  EXPECT_TRUE(writer.WriteFrame(big.data(), 0x200000 - 16, 1, 1)) << "the largest that fits";
  // Accepted after the refusal, which shows that a dropped frame does not stop the writer.
  ASSERT_TRUE(QueueNumbered(writer, 2, 1000));
  ASSERT_TRUE(writer.Close());
  EXPECT_FALSE(writer.WriteFrame(big.data(), 10, 1, 1)) << "closed";
  // Two records of 1016 bytes and one of exactly 2 MiB; the refused frame left no bytes behind,
  // not even a header.
  EXPECT_EQ(2 * (16 + 1000) + 0x200000u, FileSize(path));
}

TEST_F(FrameCacheFileTest, SetFinishedDrainsTheQueue) {
  const std::string path = Name("finish.cache");
  CFrameCacheFileWriter writer;
  ASSERT_TRUE(writer.Open(Wide(path)));
  for (uint64_t i = 0; i < 100; ++i) ASSERT_TRUE(QueueNumbered(writer, i, 5000));
  // No Close yet: the polling below must see the data arrive through the writer's thread alone.
  // The 501600 bytes are less than one 2 MiB buffer, so they do not go out merely because a buffer
  // is full.
  writer.SetFinished();
  auto start = Clock::now();
  while (FileSize(path) < 100 * 5016 && MsSince(start) < 5000) usleep(10000);
  EXPECT_EQ(100u * 5016, FileSize(path)) << "the thread flushes before it ends";
  ASSERT_TRUE(writer.Close());
  CFrameCacheFileReader reader;
  ASSERT_TRUE(reader.Open(Wide(path)));
  FrameReadResult r;
  EXPECT_EQ(100, CheckRecords(ReadRecords(reader, &r), false));
}

TEST_F(FrameCacheFileTest, CloseWritesEverythingAndReportsProgress) {
  const std::string path = Name("close.cache");
  CFrameCacheFileWriter writer;
  Progress progress;
  writer.SetProgressCallback(&progress, &Progress::Callback);
  ASSERT_TRUE(writer.Open(Wide(path)));
  // With its 16-byte header each record is exactly 64 KiB, so record boundaries are multiples of
  // 64 KiB and a position gives the record number by division.
  const uint32_t frame = 64 * 1024 - 16;
  for (uint64_t i = 0; i < 48; ++i) ASSERT_TRUE(QueueNumbered(writer, i, frame));  // 3 MiB
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(48u * 64 * 1024, FileSize(path));
  // 3 MiB do not fit into one 2 MiB buffer, so at least two writes, each with its report, are
  // needed.
  ASSERT_GE(progress.positions.size(), 2u);
  EXPECT_EQ(FileSize(path), progress.positions.back());
  EXPECT_EQ(47u, progress.timestamps.back());
  for (size_t i = 0; i < progress.positions.size(); ++i) {
    const uint64_t p = progress.positions[i];
    EXPECT_EQ(0u, p % (64 * 1024)) << "positions on record boundaries";
    // The record reported is the last one before the position, so that a resume cut there
    // keeps it.
    EXPECT_EQ(p / (64 * 1024) - 1, progress.timestamps[i]) << "at " << p;
  }

  // Reopening appends; after a resume cut the file is that long before new records follow.
  ASSERT_TRUE(writer.Open(Wide(path)));
  const uint64_t cut = progress.positions.front();
  ASSERT_TRUE(writer.Truncate(cut));
  EXPECT_EQ(cut, FileSize(path));
  // The cut keeps records 0 to cut / 64 KiB - 1, so this number continues the row without a gap. A
  // cut at 2 MiB keeps 0 to 31, and the new record is 32.
  ASSERT_TRUE(QueueNumbered(writer, cut / (64 * 1024), frame));
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(cut + 64 * 1024, FileSize(path));
  CFrameCacheFileReader reader;
  ASSERT_TRUE(reader.Open(Wide(path)));
  FrameReadResult r;
  EXPECT_EQ(static_cast<int>(cut / (64 * 1024)) + 1, CheckRecords(ReadRecords(reader, &r), false));
}

TEST_F(FrameCacheFileTest, DestructorWritesWhatIsQueued) {
  const std::string path = Name("dtor.cache");
  {
    CFrameCacheFileWriter writer;
    ASSERT_TRUE(writer.Open(Wide(path)));
    // 20 records of 3016 bytes stay far below one buffer, and without a Close it is left to the
    // destructor to write them.
    for (uint64_t i = 0; i < 20; ++i) ASSERT_TRUE(QueueNumbered(writer, i, 3000));
  }
  EXPECT_EQ(20u * 3016, FileSize(path));
}

// The writer thread in this process, the reader in another, on one growing file.
TEST_F(FrameCacheFileTest, ReaderProcessFollowsTheGrowingFile) {
  const std::string path = Name("grow.cache");
  const uint64_t frames = 300;
  CFrameCacheFileWriter writer;
  // Opened before the child starts, so that the file exists when the child's reader opens it.
  ASSERT_TRUE(writer.Open(Wide(path)));
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CFrameCacheFileReader reader;
    if (!reader.Open(Wide(path))) return 10;
    std::vector<uint8_t> buffer(CFrameCacheFileWriter::kBufferSize);
    FrameRecordHeader h;
    FrameReadResult r;
    uint64_t next = 0;
    auto start = Clock::now();
    // The time limit makes a stuck child end with code 13 instead of leaving the parent in Wait.
    while (next < frames && MsSince(start) < 20000) {
      if (!reader.ReadFrame(&h, buffer.data(), static_cast<uint32_t>(buffer.size()), &r)) {
        // Reaching the current end of the file is normal while it grows; any other result means
        // that the reader saw something broken.
        if (r != FrameReadResult::kNotYet) return 11;
        usleep(100000);
        continue;
      }
      if (h.timestamp != next || Checksum(buffer.data(), h.length) != h.kind) return 12;
      ++next;
    }
    return next == frames ? 0 : 13;
  }));
  for (uint64_t i = 0; i < frames; ++i) {
    // Payloads range from 4096 bytes to 4096 + 262143, so records end at uneven places and often
    // straddle the reader's read sizes.
    ASSERT_TRUE(QueueNumbered(writer, i, 4096 + static_cast<uint32_t>(i * 7919 % (256 * 1024))));
    if (i % 50 == 0) usleep(20000);
  }
  // Must come before the Wait: the child needs all 300 records, and the last ones may still be in
  // the buffer.
  writer.SetFinished();
  EXPECT_EQ(0, child.Wait());
  ASSERT_TRUE(writer.Close());
}

// The writer thread's disk write fails halfway: what lands in the file stays whole records.
TEST_F(FrameCacheFileTest, InjectedWriteFailureKeepsRecordBoundaries) {
  const std::string path = Name("fail.cache");
  // Records of exactly 100 KiB, header included. A 2 MiB buffer holds 20 of them, 2048000 bytes,
  // so buffer ends and record ends do not fall on round megabytes.
  const uint32_t frame = 100 * 1024 - 16;
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    // Two full buffers would need 4096000 bytes, but the limit is 3145728, which lies inside the
    // record with number 30.
    if (!LimitFileSize(3 * 1024 * 1024)) return 10;  // the second 2 MiB buffer breaks off
    Progress progress;
    CFrameCacheFileWriter writer;
    writer.SetProgressCallback(&progress, &Progress::Callback);
    if (!writer.Open(Wide(path))) return 11;
    uint64_t i = 0;
    // The results are ignored on purpose, since frames may be lost once the write has failed; the
    // checks at the end look only at what reached the file.
    for (; i < 45; ++i) QueueNumbered(writer, i, frame);
    writer.SetFinished();
    auto start = Clock::now();
    while (FileSize(path) < 20 * 100 * 1024 && MsSince(start) < 5000) usleep(10000);
    // Closing while the limit still holds makes the remaining frames meet the failure too. Its
    // result is not checked, as an error is expected here.
    writer.Close();
    LiftFileSizeLimit();
    if (!writer.Open(Wide(path))) return 12;
    // Records 45 to 49 go in after the limit is lifted and must start on a record boundary for the
    // reader to find them.
    for (; i < 50; ++i) QueueNumbered(writer, i, frame);
    if (!writer.Close()) return 13;
    for (uint64_t p : progress.positions) {
      if (p % (100 * 1024) != 0) return 14;
    }
    return 0;
  }));
  EXPECT_EQ(0, child.Wait());
  EXPECT_EQ(0u, FileSize(path) % (100 * 1024));
  CFrameCacheFileReader reader;
  ASSERT_TRUE(reader.Open(Wide(path)));
  FrameReadResult r;
  std::vector<Record> records = ReadRecords(reader, &r);
  EXPECT_EQ(FrameReadResult::kNotYet, r) << "the file ends on a record boundary";
  // Gaps are allowed because a failed buffer is missing as a whole; the numbers must still rise.
  int count = CheckRecords(records, true);
  // The first buffer's 20 records and those after the reopening must be there. A -1 for a damaged
  // record fails here as well.
  EXPECT_GT(count, 20);
  EXPECT_LT(count, 50) << "some records were lost to the failure";
  // The last record comes from the second opening, so the reader got past the place of the
  // failure.
  EXPECT_EQ(49u, records.back().header.timestamp);
}
