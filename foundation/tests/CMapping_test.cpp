// Shared-memory mailbox between two real processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/CMappingReader.h"
#include "foundation/CMappingWriter.h"
#include "foundation/tests/support/ChildProcess.h"
#include "platform/win/WinEvent.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time can't upset the bounds checked below.
// Fractions of a millisecond are cut off.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The process id keeps test programs that run side by side apart, and the counter does so for the
// calls within one. Call it before the child starts and capture the result: a call in the child
// would see another process id and give another key.
std::string UniqueKey() {
  static int counter = 0;
  return "9876-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-ch1.h264";
}

// Message n: its number, its length, then bytes that follow from both.
std::vector<uint8_t> MakeMessage(uint32_t n, uint32_t length) {
  std::vector<uint8_t> m(length);
  // The shift by 8 breaks the pattern's repeat every 256 bytes. For n = 1, byte 0 is 131, and byte
  // 256 would be 131 again but becomes 131 ^ 1 = 130, so data displaced by a whole 256-byte block
  // doesn't compare equal.
  for (uint32_t i = 0; i < length; ++i) m[i] = static_cast<uint8_t>((n * 131 + i * 7) ^ (i >> 8));
  // A message under 8 bytes has no room for the two numbers and stays pure pattern.
  if (length >= 8) {
    memcpy(m.data(), &n, 4);
    memcpy(m.data() + 4, &length, 4);
  }
  return m;
}

// Rebuilds the message from the number the caller expects and the length that arrived. A cut
// message of 8 bytes or more fails, because its bytes 4 to 7 still hold the length that was sent.
bool CheckMessage(const uint8_t* data, uint32_t length, uint32_t expected) {
  std::vector<uint8_t> m = MakeMessage(expected, length);
  return memcmp(m.data(), data, length) == 0;
}

// Waits in the child until the parent's mailbox exists, then opens it.
bool OpenWhenThere(CMappingReader& reader, const std::string& key, uint32_t capacity) {
  // At most 500 tries with 10 ms between them, so about 5 seconds before the caller gets false.
  for (int i = 0; i < 500; ++i) {
    if (reader.Open(key.c_str(), capacity, false)) return true;
    usleep(10000);
  }
  return false;
}

// The length word, poked from outside as a corrupt or hostile peer would.
uint32_t* MapLengthWord(const std::string& key, void** base, size_t* size) {
  // The name goes through the same two steps that the mailbox classes offer, so this opens the
  // very object the writer created. On success the caller owns the mapping and must unmap it with
  // the returned base and size.
  std::string name = NamedSharedMemory::MakeObjectName(CMappingBase::MakeMappingName(key.c_str(), false));
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  *size = 4096;
  *base = mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // A mapping outlives its descriptor, so the descriptor can go at once, whether or not mmap
  // succeeded.
  close(fd);
  if (*base == MAP_FAILED) return nullptr;
  // The word is found by a fixed offset of 188 bytes, not through a type. If the layout of the
  // shared block changes, this still compiles but points elsewhere, so both must change together.
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(*base) + 64 + 124);
}

// A writer that announces a message and stores only part of it, as one that stalls or dies
// in the middle of a Write would.
struct HalfWriter : CMappingWriter {
  // Only the two counters are set; no payload bytes are copied. The event comes last, so that a
  // reader woken by it finds both the announced length and the stored count in place.
  void Announce(uint32_t length, uint32_t stored) {
    m_control->stored.store(stored);
    StoreLength(length);
    m_events->Set(kReadable);
  }
};

// A writer whose slot holds a message that nobody has read yet.
class FullSlotTest : public ::testing::Test {
 protected:
  // Leaves the single slot full with no reader attached, so the next Write in a test must wait. A
  // time-out of 0 is enough here because a new mailbox starts with an empty slot.
  void SetUp() override {
    ASSERT_TRUE(writer.Open(key.c_str(), 1024, false));
    ASSERT_TRUE(writer.Write(m.data(), 100, 0));
  }

  const std::string key = UniqueKey();
  CMappingWriter writer;
  std::vector<uint8_t> m = MakeMessage(1, 100);
};

}  // namespace

TEST(CMappingTest, OpenRules) {
  const std::string key = UniqueKey();
  CMappingReader early;
  EXPECT_FALSE(early.Open(key.c_str(), 1024, false)) << "reader before writer";

  CMappingWriter zero;
  EXPECT_FALSE(zero.Open(key.c_str(), 0, false));
  EXPECT_FALSE(zero.Open("", 1024, false));
  EXPECT_FALSE(zero.Open(nullptr, 1024, false));
  EXPECT_FALSE(zero.Open(std::string(254, 'k').c_str(), 1024, false)) << "name above 259 chars";

  CMappingWriter writer;
  ASSERT_TRUE(writer.Open(key.c_str(), 1024, false));
  EXPECT_TRUE(writer.IsOpen());
  CMappingWriter second;
  EXPECT_FALSE(second.Open(key.c_str(), 1024, false)) << "a live writer's mailbox is never shared";

  CMappingReader larger;
  // One byte more than the writer offers is already too much, since the reader would count on room
  // that the mailbox doesn't have.
  EXPECT_FALSE(larger.Open(key.c_str(), 1025, false));
  CMappingReader global;
  EXPECT_FALSE(global.Open(key.c_str(), 1024, true)) << "Global and Local are different names";
  CMappingReader reader;
  EXPECT_TRUE(reader.Open(key.c_str(), 1024, false));
  EXPECT_TRUE(reader.Close());
  // A second Close has nothing left to close and reports that with false; the writer behaves
  // alike.
  EXPECT_FALSE(reader.Close());
  EXPECT_TRUE(writer.Close());
  EXPECT_FALSE(writer.Close());

  CMappingReader after;
  EXPECT_FALSE(after.Open(key.c_str(), 1024, false)) << "name removed by the writer's close";
}

TEST(CMappingTest, SlotEdgeCases) {
  const std::string key = UniqueKey();
  CMappingWriter writer;
  ASSERT_TRUE(writer.Open(key.c_str(), 256, false));
  CMappingReader reader;
  ASSERT_TRUE(reader.Open(key.c_str(), 256, false));
  std::vector<uint8_t> buffer(256);
  // Starts at a value no read here produces, so the 0 expected below shows that a failed Read sets
  // the length too.
  uint32_t length = 99;

  // Longer than the capacity: refused, slot untouched.
  std::vector<uint8_t> big = MakeMessage(1, 257);
  EXPECT_FALSE(writer.Write(big.data(), 257, 0));
  EXPECT_FALSE(reader.Read(buffer.data(), 256, &length, 0));
  EXPECT_EQ(0u, length);

  // A 10-byte buffer of a 100-byte message: 10 copied and reported, slot emptied.
  std::vector<uint8_t> m = MakeMessage(2, 100);
  ASSERT_TRUE(writer.Write(m.data(), 100, 0));
  // The 90 bytes that don't fit are dropped, not kept for the next Read. A caller that needs whole
  // messages must pass a buffer of the full capacity.
  EXPECT_TRUE(reader.Read(buffer.data(), 10, &length, 0));
  EXPECT_EQ(10u, length);
  EXPECT_EQ(0, memcmp(buffer.data(), m.data(), 10));
  EXPECT_TRUE(writer.Write(m.data(), 100, 0)) << "slot handed back";
  EXPECT_TRUE(reader.Read(buffer.data(), 256, &length, 0));
  EXPECT_EQ(100u, length);

  // Bad read arguments.
  ASSERT_TRUE(writer.Write(m.data(), 100, 0));
  EXPECT_FALSE(reader.Read(nullptr, 256, &length, 0));
  EXPECT_FALSE(reader.Read(buffer.data(), 0, &length, 0));
  // Succeeds only if the two refused reads left the message in the slot.
  EXPECT_TRUE(reader.Read(buffer.data(), 256, &length, 0));

  // Second write without a reader waits the full time-out.
  ASSERT_TRUE(writer.Write(m.data(), 100, 0));
  auto start = Clock::now();
  EXPECT_FALSE(writer.Write(m.data(), 100, 200));
  // The bound is 10 ms below the time-out to allow for timer rounding.
  EXPECT_GE(MsSince(start), 190);
}

TEST(CMappingTest, StreamAcrossProcesses) {
  const std::string key = UniqueKey();
  const uint32_t capacity = 64 * 1024;
  const uint32_t count = 300;
  CMappingWriter writer;
  // Opened before the child starts, so the child can open its end at once without polling.
  ASSERT_TRUE(writer.Open(key.c_str(), capacity, false));
  ChildProcess child;
  // A failed expectation inside the child would not be counted in this process. The child
  // therefore returns a different number for each kind of failure, and the parent compares its
  // exit code with 0.
  ASSERT_TRUE(child.Start([&] {
    CMappingReader reader;
    if (!reader.Open(key.c_str(), capacity, false)) return 10;
    std::vector<uint8_t> buffer(capacity);
    uint32_t n = 0, length = 0;
    // The loop ends when Read returns false, which happens after the writer's close and also after
    // 5 seconds of silence. The count checked afterwards tells a complete stream from one that
    // broke off.
    while (reader.Read(buffer.data(), capacity, &length, 5000)) {
      if (!CheckMessage(buffer.data(), length, n)) return 11;
      ++n;
    }
    reader.Close();
    return n == count ? 0 : 12;
  }));
  for (uint32_t n = 0; n < count; ++n) {
    // Message 0 fills the mailbox exactly. The others vary between 8 bytes, the room for the two
    // numbers, and 65535: n = 1 gives 8 + 977 = 985, while n = 68 wraps round, 66436 - 65528 + 8 =
    // 916.
    uint32_t length = n == 0 ? capacity : 8 + (n * 977) % (capacity - 8);
    std::vector<uint8_t> m = MakeMessage(n, length);
    ASSERT_TRUE(writer.Write(m.data(), length, 5000)) << n;
  }
  // The last message may still be unread at this point; the child's count comes out right only if
  // closing doesn't discard it.
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(0, child.Wait());
}

TEST_F(FullSlotTest, CloseHandsOverTheLastMessage) {
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CMappingReader reader;
    if (!OpenWhenThere(reader, key, 1024)) return 10;
    std::vector<uint8_t> buffer(1024);
    uint32_t length = 0;
    // The message was written before this process existed and the parent may already be in Close,
    // yet it must arrive whole.
    if (!reader.Read(buffer.data(), 1024, &length, 5000) || length != 100 ||
        !CheckMessage(buffer.data(), length, 1)) return 11;
    auto start = Clock::now();
    if (reader.Read(buffer.data(), 1024, &length, 5000)) return 12;
    return MsSince(start) < 2000 ? 0 : 13;  // woken by the close, not by the time-out
  }));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(0, child.Wait());
}

TEST_F(FullSlotTest, TerminateFromTheReaderEndsAWaitingWrite) {
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CMappingReader reader;
    if (!reader.Open(key.c_str(), 1024, false)) return 10;
    // Gives the parent time to be blocked in its Write, so that the notification has to wake a
    // waiting thread.
    usleep(200000);
    reader.NotifyTerminate();
    sleep(3);  // still alive: only Terminate may end the writer's wait
    return 0;
  }));
  auto start = Clock::now();
  EXPECT_FALSE(writer.Write(m.data(), 100, 10000));
  // The limit lies below the child's 3 seconds of sleep, so the end of the reader process can't be
  // what woke the writer.
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_FALSE(writer.Write(m.data(), 100, 10000)) << "Terminate is never reset";
  // Measured from the same start, so both writes together stay under 2 seconds; the second must
  // fail without waiting.
  EXPECT_LT(MsSince(start), 2000);
  // Cuts the child's sleep short; its exit code doesn't matter here.
  child.Kill();
}

TEST_F(FullSlotTest, EndedProcessHandleEndsAWaitingWrite) {
  ChildProcess child;  // never opens the mailbox: only its handle tells the writer
  ASSERT_TRUE(child.Start([] {
    usleep(300000);
    return 0;
  }));
  // Taken before the child is waited for. Until then the process id can't pass to another process,
  // even if the child has already ended.
  WaitHandle process = OpenProcessWaitHandle(child.Pid());
  ASSERT_NE(kInvalidWaitHandle, process);
  ASSERT_TRUE(writer.AddWaitHandle(process));
  auto start = Clock::now();
  EXPECT_FALSE(writer.Write(m.data(), 100, 10000));
  EXPECT_LT(MsSince(start), 1500);
  // Remove the handle before closing it, or the writer would keep a handle that is no longer valid
  // in its wait list.
  writer.RemoveWaitHandle(process);
  CloseWaitHandle(process);
  EXPECT_EQ(0, child.Wait());
}

TEST(CMappingTest, ReaderKilledMidStream) {
  const std::string key = UniqueKey();
  CMappingWriter writer;
  ASSERT_TRUE(writer.Open(key.c_str(), 4096, false));
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CMappingReader reader;
    if (!reader.Open(key.c_str(), 4096, false)) return 10;
    std::vector<uint8_t> buffer(4096);
    uint32_t length;
    for (;;) {  // reads slowly until killed
      reader.Read(buffer.data(), 4096, &length, 1000);
      usleep(20000);
    }
  }));
  std::vector<uint8_t> m = MakeMessage(1, 4096);
  // The slot holds one message, so five successful writes mean that the child has opened the
  // mailbox and taken at least four. Only then is it worth killing.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.Write(m.data(), 4096, 5000));
  // Carries the time of the kill between the threads as a plain tick count.
  std::atomic<Clock::rep> killed{0};
  std::thread killer([&] {
    usleep(100000);
    child.Kill();
    killed = Clock::now().time_since_epoch().count();
  });
  bool ok = true;
  while (ok) ok = writer.Write(m.data(), 4096, 10000);
  auto ended = Clock::now();
  // Join before reading the time of the kill, which would otherwise possibly still be 0.
  killer.join();
  // Can be slightly negative, as the writer may notice the end before the killer thread notes the
  // time. That passes the check below.
  auto seen = ended - Clock::time_point(Clock::duration(killed.load()));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(seen).count(), 300)
      << "the writer sees the reader's end within a wait slice";
  // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(128 + SIGKILL, child.Wait());
}

TEST(CMappingTest, WriterKilledMidStreamThenStaleMailboxIsReplaced) {
  const std::string key = UniqueKey();
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CMappingWriter writer;
    if (!writer.Open(key.c_str(), 4096, false)) return 10;
    std::vector<uint8_t> m = MakeMessage(1, 4096);
    for (;;) writer.Write(m.data(), 4096, 1000);
  }));
  CMappingReader reader;
  // The child creates the mailbox in its own time, so the parent has to poll for it.
  ASSERT_TRUE(OpenWhenThere(reader, key, 4096));
  std::vector<uint8_t> buffer(4096);
  uint32_t length;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(reader.Read(buffer.data(), 4096, &length, 5000));
  child.Kill();
  EXPECT_EQ(128 + SIGKILL, child.Wait());
  auto killed = Clock::now();
  // The first rounds may still deliver a message that the writer finished before it died. The loop
  // stops at the first failure, which must come long before the 10-second time-out.
  while (reader.Read(buffer.data(), 4096, &length, 10000)) {
  }
  EXPECT_LT(MsSince(killed), 300) << "the reader sees the writer's end within a wait slice";
  reader.Close();

  // The dead writer left its mailbox behind with a message in the slot: a new writer gets a
  // fresh one.
  CMappingReader none;
  EXPECT_FALSE(none.Open(key.c_str(), 4096, false)) << "a dead writer's mailbox is not opened";
  CMappingWriter writer;
  ASSERT_TRUE(writer.Open(key.c_str(), 4096, false));
  CMappingReader fresh;
  ASSERT_TRUE(fresh.Open(key.c_str(), 4096, false));
  EXPECT_FALSE(fresh.Read(buffer.data(), 4096, &length, 0)) << "slot starts empty";
  std::vector<uint8_t> m = MakeMessage(3, 64);
  // Would fail with a time-out of 0 if the full slot of the dead writer had been carried over.
  EXPECT_TRUE(writer.Write(m.data(), 64, 0)) << "Writable starts set, Terminate clear";
  EXPECT_TRUE(fresh.Read(buffer.data(), 4096, &length, 0));
  EXPECT_EQ(64u, length);
}

TEST(CMappingTest, StaleMailboxWithTerminateSet) {
  const std::string key = UniqueKey();
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CMappingWriter writer;
    if (!writer.Open(key.c_str(), 1024, false)) return 10;
    std::vector<uint8_t> m = MakeMessage(1, 1024);
    writer.Write(m.data(), 1024, 0);
    writer.NotifyTerminate();
    // Skips the destructors, so the mailbox stays behind with a full slot and Terminate set.
    _exit(0);  // crashes out without closing
  }));
  // The writer must be dead before the next Open, because the name of a live one is refused.
  ASSERT_EQ(0, child.Wait());
  CMappingWriter writer;
  ASSERT_TRUE(writer.Open(key.c_str(), 1024, false));
  CMappingReader reader;
  ASSERT_TRUE(reader.Open(key.c_str(), 1024, false));
  std::vector<uint8_t> m = MakeMessage(2, 10), buffer(1024);
  uint32_t length;
  // Terminate is never reset, so this Write can succeed only in a newly made mailbox.
  EXPECT_TRUE(writer.Write(m.data(), 10, 0));
  EXPECT_TRUE(reader.Read(buffer.data(), 1024, &length, 0));
  EXPECT_EQ(10u, length);
}

TEST(CMappingTest, LiveWriterInAnotherProcessKeepsItsName) {
  const std::string key = UniqueKey();
  // One pipe tells the parent that the mailbox exists, the other keeps the child and its writer
  // alive until the parent has finished its checks. No sleeps are needed.
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CMappingWriter writer;
    char c = writer.Open(key.c_str(), 1024, false) ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) return 10;
    if (read(release[0], &c, 1) != 1) return 11;
    return 0;
  }));
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('y', c);
  CMappingWriter writer;
  EXPECT_FALSE(writer.Open(key.c_str(), 1024, false));
  CMappingReader reader;
  // Also shows that the refused writer did not remove or damage the mailbox it failed to take.
  EXPECT_TRUE(reader.Open(key.c_str(), 1024, false));
  ASSERT_EQ(1, write(release[1], "x", 1));
  EXPECT_EQ(0, child.Wait());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(CMappingTest, CorruptLengthIsRefused) {
  const std::string key = UniqueKey();
  CMappingWriter writer;
  ASSERT_TRUE(writer.Open(key.c_str(), 1024, false));
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CMappingReader reader;
    if (!reader.Open(key.c_str(), 1024, false)) return 10;
    // The buffer of 1 MiB would easily hold the forged 5000 bytes, so the refusal must come from
    // the mailbox capacity and not from the buffer size.
    std::vector<uint8_t> buffer(1 << 20);
    uint32_t length = 1;
    if (reader.Read(buffer.data(), 1 << 20, &length, 5000)) return 11;
    return length == 0 ? 0 : 12;
  }));
  void* base;
  size_t size;
  uint32_t* word = MapLengthWord(key, &base, &size);
  ASSERT_NE(nullptr, word);
  std::vector<uint8_t> m = MakeMessage(1, 100);
  ASSERT_TRUE(writer.Write(m.data(), 100, 0));
  *word = 5000;  // above the capacity of 1024
  EXPECT_EQ(0, child.Wait());
  auto start = Clock::now();
  EXPECT_FALSE(writer.Write(m.data(), 100, 5000)) << "a corrupt mailbox is terminated";
  // Far below the 5-second time-out, so the Write was ended by the termination and did not simply
  // run out of time.
  EXPECT_LT(MsSince(start), 1000);
  munmap(base, size);
}

TEST(CMappingTest, ReaderChecksOwnerAndMode) {
  const std::string key = UniqueKey();
  CMappingWriter writer;
  ASSERT_TRUE(writer.Open(key.c_str(), 1024, false));
  std::string name = NamedSharedMemory::MakeObjectName(CMappingBase::MakeMappingName(key.c_str(), false));
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(geteuid(), st.st_uid);
  // Changes the mode of the live object. Setting it back to 0600 below makes the same Open
  // succeed, which shows that the mode alone caused the refusal.
  ASSERT_EQ(0, fchmod(fd, 0644));
  CMappingReader reader;
  EXPECT_FALSE(reader.Open(key.c_str(), 1024, false)) << "mode other than 0600";
  ASSERT_EQ(0, fchmod(fd, 0600));
  EXPECT_TRUE(reader.Open(key.c_str(), 1024, false));
  close(fd);
}

TEST(CMappingTest, ObjectNamesAreSafeAndDistinct) {
  // Chosen to collide under simple schemes: replacing the slash by an underscore would turn a/b
  // into a_b, and dropping the prefix would merge Local with Global. The run of 252 letters makes
  // 258 characters with its prefix, more than the 255 allowed for an object name.
  const std::vector<std::string> keys = {
      "Local\\9876-ch1.h264", "Local\\a/b",  "Local\\a_b",           "Local\\..",
      "Local\\../../etc/x",   "Global\\a/b", "Local\\" + std::string(252, 'z'),
      "Local\\\xe4\xb8\xad\xe6\x96\x87 file.mp4"};
  std::set<std::string> seen;
  for (const std::string& key : keys) {
    std::string name = NamedSharedMemory::MakeObjectName(key);
    EXPECT_EQ('/', name[0]) << key;
    // The leading slash must be the only one, since a shared memory name may not contain further
    // slashes.
    EXPECT_EQ(std::string::npos, name.find('/', 1)) << key;
    EXPECT_LE(name.size(), 255u) << key;
    for (char c : name.substr(1)) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || strchr("._-", c)) << key;
    EXPECT_TRUE(seen.insert(name).second) << "two keys, one name: " << key;
  }
}

TEST_F(FullSlotTest, InProcessEventEndsAWaitingWrite) {
  WinEvent stop;
  ASSERT_TRUE(writer.AddWaitHandle(stop.GetWaitHandle()));
  // Adding the same handle again succeeds but makes no second entry, so the single removal below
  // is enough.
  ASSERT_TRUE(writer.AddWaitHandle(stop.GetWaitHandle())) << "added once";
  std::thread setter([&] {
    usleep(100000);
    stop.Set();
  });
  auto start = Clock::now();
  EXPECT_FALSE(writer.Write(m.data(), 100, 5000));
  EXPECT_LT(MsSince(start), 1000);
  setter.join();
  writer.RemoveWaitHandle(stop.GetWaitHandle());
  start = Clock::now();
  EXPECT_FALSE(writer.Write(m.data(), 100, 150)) << "a removed handle no longer ends the wait";
  EXPECT_GE(MsSince(start), 140);
}

TEST(CMappingTest, WriterThreadsShareOneMailbox) {
  const std::string key = UniqueKey();
  const uint32_t capacity = 8192, threads = 4, perThread = 100;
  CMappingWriter writer;
  ASSERT_TRUE(writer.Open(key.c_str(), capacity, false));
  ChildProcess child;
  ASSERT_TRUE(child.Start([&] {
    CMappingReader reader;
    if (!reader.Open(key.c_str(), capacity, false)) return 10;
    std::vector<uint8_t> buffer(capacity);
    // The next number due from each writer thread. Messages of different threads may mix in any
    // order, but those of one thread must arrive in sequence without gaps or repeats.
    std::vector<uint32_t> next(threads, 0);
    uint32_t length, total = 0;
    while (reader.Read(buffer.data(), capacity, &length, 5000)) {
      uint32_t n;
      memcpy(&n, buffer.data(), 4);
      uint32_t t = n / 1000, seq = n % 1000;
      // The thread number is checked first because it is then used as an index.
      if (t >= threads || seq != next[t] || !CheckMessage(buffer.data(), length, n)) return 11;
      ++next[t];
      ++total;
    }
    return total == threads * perThread ? 0 : 12;
  }));
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (uint32_t i = 0; i < perThread; ++i) {
        // Packs thread and sequence into one number, which works while a thread sends fewer than
        // 1000 messages. Thread 3 with i = 42 sends 3042, which the child splits into 3 and 42.
        uint32_t n = t * 1000 + i;
        std::vector<uint8_t> m = MakeMessage(n, 8 + (n * 37) % (capacity - 8));
        if (!writer.Write(m.data(), static_cast<uint32_t>(m.size()), 5000)) ++failures;
      }
    });
  }
  // All writes must be over before Close, or the child could miss messages and report a wrong
  // total.
  for (auto& w : workers) w.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(0, child.Wait());
}

TEST_F(FullSlotTest, CloseWaitsForAWriteInFlight) {
  std::atomic<int64_t> writeDone{0};
  auto start = Clock::now();
  std::thread blocked([&] {
    EXPECT_FALSE(writer.Write(m.data(), 100, 300));
    writeDone = MsSince(start);
  });
  // Lets the other thread get into its Write, so that Close meets a call in progress.
  usleep(50000);
  EXPECT_TRUE(writer.Close());
  int64_t closeDone = MsSince(start);
  blocked.join();
  EXPECT_GT(writeDone.load(), 0);
  EXPECT_GE(closeDone, writeDone.load());
  EXPECT_FALSE(writer.IsOpen());

  // NotifyTerminate from another thread does not wait for the Write; it ends it.
  ASSERT_TRUE(writer.Open(key.c_str(), 1024, false));
  ASSERT_TRUE(writer.Write(m.data(), 100, 0));
  start = Clock::now();
  std::thread terminator([&] {
    usleep(50000);
    writer.NotifyTerminate();
  });
  EXPECT_FALSE(writer.Write(m.data(), 100, 5000));
  EXPECT_LT(MsSince(start), 1000);
  terminator.join();
}

TEST(CMappingTest, HalfStoredMessageEndsTheRead) {
  // Where maxMs is far below readMs, the Read has to end for the reason named in the case and not
  // by its own time-out. Only the stalled writer is meant to use up the 300 ms.
  struct Case {
    const char* what;
    uint32_t length, stored;
    bool writerDies;
    DWORD readMs;
    int64_t maxMs;
  };
  const Case cases[] = {
      {"writer dies mid-message", 1000, 500, true, 10000, 1500},
      {"writer stalls past the read's time-out", 1000, 500, false, 300, 1500},
      {"more stored than announced", 1000, 1001, false, 10000, 1000},
  };
  for (const Case& c : cases) {
    const std::string key = UniqueKey();
    ChildProcess child;
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_TRUE(child.Start([&] {
      HalfWriter writer;
      if (!writer.Open(key.c_str(), 4096, false)) return 10;
      writer.Announce(c.length, c.stored);
      if (write(ready[1], "x", 1) != 1) return 11;
      // Leaves the parent time to start its Read, so that the writer dies while the reader is
      // waiting for the rest.
      usleep(200000);
      if (c.writerDies) _exit(0);
      sleep(5);
      return 0;
    }));
    char x;
    // Once the byte arrives, the mailbox exists and the message has been announced, so the reader
    // needs no polling.
    ASSERT_EQ(1, read(ready[0], &x, 1));
    close(ready[0]);
    close(ready[1]);
    CMappingReader reader;
    ASSERT_TRUE(reader.Open(key.c_str(), 4096, false)) << c.what;
    std::vector<uint8_t> buffer(4096);
    // Neither 0 nor a length used in the cases, so the 0 expected later must have been stored by
    // the failed Read.
    uint32_t length = 7;
    auto start = Clock::now();
    EXPECT_FALSE(reader.Read(buffer.data(), 4096, &length, c.readMs)) << c.what;
    EXPECT_LT(MsSince(start), c.maxMs) << c.what;
    EXPECT_EQ(0u, length) << c.what;
    child.Kill();
    child.Wait();
  }
}
