// link: platform_pullkit
// Whole-file downloads through pullkit against simrec over loopback TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/pullkit/pullkit.h"
#include "platform/recwire/RecWire.h"
#include "testbed/simrec/SimRecPattern.h"
#include "testbed/simrec/SimRecProcess.h"
#include "testbed/simrec/tests/support/SimRecEvents.h"
#include "platform/muxcore/tests/support/ToolTestDir.h"

namespace {

// Three times the drop-after of device 10002, which gives the resume test its three runs, and
// three seconds of data at the rate of device 10003.
constexpr uint64_t kSize = 300000;

// The expected bytes of the half-open range from..to. They depend on the absolute offset, so a
// transfer resumed at 100000 is compared with the same bytes as that part of a whole one.
std::string Pattern(const std::string& path, uint64_t from, uint64_t to) {
  std::string bytes;
  const uint32_t seed = SimRecPathSeed(path);
  for (uint64_t i = from; i < to; ++i) bytes.push_back(static_cast<char>(SimRecPatternByte(seed, i)));
  return bytes;
}

// Gives each test its own simrec with three devices that hold the same path a.mp4: 10001 serves it
// plainly, 10002 breaks the link after 100000 bytes, 10003 sends 100000 bytes a second. The path
// alone seeds the pattern, so the expected bytes are equal for all three.
class SimRecDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // 70004 bytes in all; the distinct end lets a read near the end of the file prove its offset.
    WriteWholeFile(m_dir / "local.bin", std::string(70000, 'x') + "tail");
    const std::string config =
        "device 10001\n"
        "file 10001 path=/sd/rec/a.mp4 date=2026-12-18 begin=08:00:00 end=08:10:00 size=" +
        std::to_string(kSize) +
        "\n"
        "file 10001 path=/sd/rec/b.mp4 date=2026-12-18 begin=09:00:00 end=09:10:00 data=local.bin\n"
        "device 10002 drop-after=100000\n"
        "file 10002 path=/sd/rec/a.mp4 date=2026-12-18 begin=08:00:00 end=08:10:00 size=" +
        std::to_string(kSize) +
        "\n"
        "device 10003 rate=100000\n"
        "file 10003 path=/sd/rec/a.mp4 date=2026-12-18 begin=08:00:00 end=08:10:00 size=" +
        std::to_string(kSize) + "\n";
    ASSERT_TRUE(m_sim.Start(m_dir.Path(), config)) << m_sim.Output();
    // The port differs from run to run, so every SetUp has to point pullkit at the new process.
    PULLKIT_SetDevSvr("127.0.0.1", m_sim.Port());
  }

  // Opens a download and starts it. The callbacks are set before RDStartDown so that an early
  // message is not missed, and `events` must outlive them. EXPECT is used since ASSERT works only
  // in functions that return void.
  int64_t Start(const char* idno, const char* path, int64_t offset, SimRecEvents* events) {
    int64_t handle = 0;
    EXPECT_EQ(PULLKIT_RDOpenRecDown(&handle), 0);
    PULLKIT_RDSetDownMsgCB(handle, events, SimRecEvents::OnMsg);
    PULLKIT_RDSetDownDataCB(handle, events, SimRecEvents::OnBlock);
    EXPECT_EQ(PULLKIT_RDStartDown(handle, idno, path, 3, offset, 0), 0);
    return handle;
  }
  // Takes the callbacks off before the stop and the close, because the `events` they point to is a
  // local of the calling test.
  static void Close(int64_t handle) {
    PULLKIT_RDSetDownMsgCB(handle, nullptr, nullptr);
    PULLKIT_RDSetDownDataCB(handle, nullptr, nullptr);
    PULLKIT_RDStopDown(handle);
    PULLKIT_RDCloseDown(handle);
  }
  // Runs a download to its end; the last message.
  SimRecEvents::Msg Run(const char* idno, const char* path, int64_t offset, SimRecEvents* events) {
    int64_t handle = Start(idno, path, offset, events);
    EXPECT_TRUE(events->WaitEnd({PULLKIT_MSG_FAILED, PULLKIT_MSG_FINISHED}));
    Close(handle);
    // back() on an empty vector is undefined, so a run without a message yields a made-up one that
    // the caller's comparison can reject.
    return events->msgs.empty() ? SimRecEvents::Msg{99, 99} : events->msgs.back();
  }

  // Members are destroyed in reverse order, so simrec is stopped before the directory object goes.
  ToolTestDir m_dir;
  SimRecProcess m_sim;
};

// Blocks follow each other without a gap from the first offset.
void ExpectContiguous(const SimRecEvents& events, int64_t from) {
  int64_t next = from;
  for (const auto& block : events.blocks) {
    EXPECT_EQ(block.offset, next);
    next += static_cast<int64_t>(block.data.size());
  }
}

}  // namespace

// Covers the start, an offset of one, one in the middle, and 299999, which leaves a single byte to
// send.
TEST_F(SimRecDownload, WholeFileFromAnOffset) {
  for (int64_t offset : {int64_t{0}, int64_t{1}, int64_t{65536}, int64_t{299999}}) {
    SimRecEvents events;
    const SimRecEvents::Msg last = Run("10001", "/sd/rec/a.mp4", offset, &events);
    EXPECT_EQ(last.msg, PULLKIT_MSG_FINISHED) << offset;
    EXPECT_EQ(last.param, 0);
    // "data flowing" once, before the end.
    ASSERT_EQ(events.msgs.size(), 2u) << offset;
    EXPECT_EQ(events.msgs[0].msg, PULLKIT_MSG_DATA);
    ExpectContiguous(events, offset);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 300000 bytes twice.
    EXPECT_TRUE(events.Bytes() == Pattern("/sd/rec/a.mp4", static_cast<uint64_t>(offset), kSize)) << offset;
  }
}

// Uses the form of RDStartDown that takes a file record in place of a path; only the path is set
// in the record.
TEST_F(SimRecDownload, LocalDataFileAndTheFoundFileRecord) {
  SimRecEvents events;
  RecFileInfo file{};
  file.SetFilePath("/sd/rec/b.mp4");
  int64_t handle = 0;
  ASSERT_EQ(PULLKIT_RDOpenRecDown(&handle), 0);
  PULLKIT_RDSetDownMsgCB(handle, &events, SimRecEvents::OnMsg);
  PULLKIT_RDSetDownDataCB(handle, &events, SimRecEvents::OnBlock);
  // 70004 - 69998 leaves six bytes: the last two of the x run and "tail".
  ASSERT_EQ(PULLKIT_RDStartDown(handle, "10001", &file, 3, 69998, 0), 0);
  ASSERT_TRUE(events.WaitEnd({PULLKIT_MSG_FAILED, PULLKIT_MSG_FINISHED}));
  Close(handle);
  EXPECT_EQ(events.msgs.back().msg, PULLKIT_MSG_FINISHED);
  EXPECT_EQ(events.Bytes(), "xxtail");
}

// Separates an offset beyond the end from one at the end: 300001 is reported like a file that does
// not exist, while 300000 is a finished transfer without a block.
TEST_F(SimRecDownload, ErrorsOfDeviceFileAndOffset) {
  const struct {
    const char* idno;
    const char* path;
    int64_t offset;
    int msg, param;
  } cases[] = {
      {"99999", "/sd/rec/a.mp4", 0, PULLKIT_MSG_FAILED, GPS_ERR_DEV_NO_EXIST},
      {"10001", "/sd/rec/none.mp4", 0, PULLKIT_MSG_FAILED, GPS_ERR_FILE_NO_EXIST},
      {"10001", "/sd/rec/a.mp4", kSize + 1, PULLKIT_MSG_FAILED, GPS_ERR_FILE_NO_EXIST},
      {"10001", "/sd/rec/a.mp4", kSize, PULLKIT_MSG_FINISHED, 0},  // nothing left: finished at once
  };
  for (const auto& c : cases) {
    SimRecEvents events;
    const SimRecEvents::Msg last = Run(c.idno, c.path, c.offset, &events);
    EXPECT_EQ(last.msg, c.msg) << c.idno << c.path << c.offset;
    EXPECT_EQ(last.param, c.param) << c.idno << c.path << c.offset;
    EXPECT_TRUE(events.blocks.empty());
  }
}

// Each run resumes at the sum of the bytes received so far. The offsets are 0, 100000 and 200000;
// the first two runs break, and the third finishes because exactly 100000 bytes are left. The
// limit of five runs ends the loop if a run brings no progress.
TEST_F(SimRecDownload, BrokenLinkAfterNBytesThenResumeCompletesTheFile) {
  std::string all;
  int64_t offset = 0;
  int runs = 0;
  for (; runs < 5 && offset < static_cast<int64_t>(kSize); ++runs) {
    SimRecEvents events;
    const SimRecEvents::Msg last = Run("10002", "/sd/rec/a.mp4", offset, &events);
    ExpectContiguous(events, offset);
    const std::string bytes = events.Bytes();
    // Strictly less: at offset 200000 the rest equals the drop limit, so the file completes and no
    // break is expected.
    if (offset + 100000 < static_cast<int64_t>(kSize)) {
      EXPECT_EQ(last.msg, PULLKIT_MSG_FAILED);
      EXPECT_EQ(last.param, GPS_ERR_DEV_NO_RESP);
      EXPECT_EQ(bytes.size(), 100000u);  // exactly the scripted count
    } else {
      EXPECT_EQ(last.msg, PULLKIT_MSG_FINISHED);
    }
    all += bytes;
    offset += static_cast<int64_t>(bytes.size());
  }
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(all == Pattern("/sd/rec/a.mp4", 0, kSize));
}

TEST_F(SimRecDownload, SlowPeerStopsPromptlyAndNoCallbackFollows) {
  SimRecEvents events;
  const auto started = std::chrono::steady_clock::now();
  int64_t handle = Start("10003", "/sd/rec/a.mp4", 0, &events);
  // Waits until the transfer is under way, so that the stop below hits it in the middle.
  ASSERT_TRUE(events.WaitCallbacks(3));
  // At 100000 bytes a second the first blocks take a while: the peer is slow.
  EXPECT_LT(events.Bytes().size(), kSize);
  const auto before = std::chrono::steady_clock::now();
  PULLKIT_RDStopDown(handle);  // callbacks left in place: Stop alone must end them
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  // Taken after Stop has returned. In the 300 ms that follow, the device would send about 30000
  // more bytes, so a transfer still running would raise the count.
  const int count = events.Callbacks();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events.Callbacks(), count);
  EXPECT_NE(events.msgs.back().msg, PULLKIT_MSG_FINISHED);
  EXPECT_EQ(PULLKIT_RDCloseDown(handle), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(SimRecDownload, SlowPeerDeliversEverythingAtItsRate) {
  SimRecEvents events;
  const auto started = std::chrono::steady_clock::now();
  const SimRecEvents::Msg last = Run("10003", "/sd/rec/a.mp4", 200000, &events);
  EXPECT_EQ(last.msg, PULLKIT_MSG_FINISHED);
  EXPECT_TRUE(events.Bytes() == Pattern("/sd/rec/a.mp4", 200000, kSize));
  // 100000 bytes at 100000 a second: about one second, not at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
  // Blocks of a tenth of the rate.
  EXPECT_GE(events.blocks.size(), 9u);
}

namespace {
// A peer that answers with a length field far above the cap.
void ServeHugeLength(int listenFd) {
  int fd = accept(listenFd, nullptr, nullptr);
  if (fd < 0) return;
  RecWireMsg request;
  // The request is read off the socket, but its content does not matter: any request gets the same
  // reply.
  RecWireRecv(fd, &request);
  NetMsgHeader head{};
  // The length claims 4294967280 bytes, just under 4 GiB, and no body follows the header.
  InitRequestHeader(&head, RECWIRE_MSG_TYPE, RECWIRE_BLOCK, 0xFFFFFFF0u, nullptr, 0);
  send(fd, &head, sizeof(head), MSG_NOSIGNAL);
  char buf[16];
  // Keeps the connection open until the client closes it. If the peer closed first, the client
  // would fail for that reason and the length check would not be tested.
  while (recv(fd, buf, sizeof(buf), 0) > 0) {
  }
  close(fd);
}
}  // namespace

// Puts a hand-made listener in place of simrec to send a header that simrec itself would not. The
// client has to give up on the length alone, with the same code as for a broken link.
TEST_F(SimRecDownload, LengthAboveTheCapEndsTheLinkUnallocated) {
  int listenFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listenFd, 1), 0);
  // The bind left the port at 0, so the system chose one; getsockname reads it back for SetDevSvr.
  socklen_t len = sizeof(addr);
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread peer(ServeHugeLength, listenFd);
  PULLKIT_SetDevSvr("127.0.0.1", ntohs(addr.sin_port));
  SimRecEvents events;
  const SimRecEvents::Msg last = Run("10001", "/sd/rec/a.mp4", 0, &events);
  // Run has closed the download by now, which ends the peer's recv loop. The join comes before the
  // close because the thread uses listenFd.
  peer.join();
  close(listenFd);
  EXPECT_EQ(last.msg, PULLKIT_MSG_FAILED);
  EXPECT_EQ(last.param, GPS_ERR_DEV_NO_RESP);
  EXPECT_TRUE(events.blocks.empty());
}

// Initialize and UnInitialize count users: after two starts, the first end leaves everything open
// and the second closes both handles. The download is running and the playback was opened but not
// started, so both states are covered.
TEST_F(SimRecDownload, LastUnInitializeEndsOpenTransfersWithoutFurtherCallbacks) {
  PULLKIT_Initialize(0, 1);
  PULLKIT_Initialize(0, 1);
  SimRecEvents down, play;
  int64_t downHandle = Start("10003", "/sd/rec/a.mp4", 0, &down);
  int64_t playHandle = 0;
  ASSERT_EQ(PULLKIT_RPOpenRecPlay(&playHandle), 0);
  PULLKIT_RPSetPlayMsgCB(playHandle, &play, SimRecEvents::OnMsg);
  ASSERT_TRUE(down.WaitCallbacks(2));
  EXPECT_EQ(PULLKIT_UnInitialize(), 0);  // one user left: nothing closes
  // Success here proves that the handle outlived the first UnInitialize.
  EXPECT_EQ(PULLKIT_RDSetDownMsgCB(downHandle, &down, SimRecEvents::OnMsg), 0);
  EXPECT_EQ(PULLKIT_UnInitialize(), 0);
  // The callbacks are still registered, so a transfer that went on would raise this count.
  const int count = down.Callbacks();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(down.Callbacks(), count);
  EXPECT_NE(PULLKIT_RDCloseDown(downHandle), 0);  // already closed
  EXPECT_NE(PULLKIT_RPClosePlay(playHandle), 0);
  EXPECT_EQ(play.Callbacks(), 0);
  EXPECT_NE(PULLKIT_UnInitialize(), 0);  // more ends than starts
}
