// link: platform_mediaquay
// Searches through mediaquay against simrec over loopback TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/mediaquay/mediaquay.h"
#include "platform/recwire/RecWire.h"
#include "testbed/simrec/SimRecProcess.h"
#include "testbed/simrec/tests/support/SimRecEvents.h"
#include "platform/muxcore/tests/support/ToolTestDir.h"

namespace {

// Each recording of device 10001 differs from the others in channel, type, hour or day, so that
// every search filter has something to leave out. The other three devices each have one fault and
// no files.
const char* kConfig =
    "device 10001\n"
    "file 10001 path=/sd/rec/ch0_0800.mp4 date=2026-12-18 begin=08:00:00 end=08:10:00 channel=0 size=5000 "
    "type=2\n"
    "file 10001 path=/sd/rec/ch1_0800.mp4 date=2026-12-18 begin=08:00:00 end=08:10:00 channel=1 size=6000 "
    "alarm=4 type=1 recording=1\n"
    "file 10001 path=/sd/rec/ch0_2300.mp4 date=2026-12-18 begin=23:00:00 end=23:30:00 channel=0 size=7000\n"
    "file 10001 path=/sd/pic/ch0_0805.jpg date=2026-12-18 begin=08:05:00 end=08:05:00 channel=0 size=800\n"
    "file 10001 path=/sd/rec/ch0_0900.mp4 date=2026-12-19 begin=09:00:00 end=09:10:00 channel=0 size=9000\n"
    "device 20001 offline\n"
    "device 20002 busy\n"
    "device 20003 silent\n";

// Starts a simrec with kConfig for each test and points mediaquay at it.
class SimRecSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_sim.Start(m_dir.Path(), kConfig)) << m_sim.Output();
    MEDIAQUAY_SetDirSvr("127.0.0.1", m_sim.Port());
  }

  // Runs one search to its end; the handle is closed afterwards.
  void Search(const char* idno, int fileAttr, int recType, int channel, int begin, int end, SimRecEvents* events,
              int day = 18) {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers still check
    // that a message came.
    int64_t handle = 0;
    ASSERT_EQ(MEDIAQUAY_SFOpenSrchFile(&handle, idno, 1, fileAttr), 0);
    // Set before the start, so that a quick answer is not missed.
    MEDIAQUAY_SFSetSearchMsgCB(handle, events, SimRecEvents::OnMsg);
    MEDIAQUAY_SFSetSearchFileCB(handle, events, SimRecEvents::OnFile);
    ASSERT_EQ(MEDIAQUAY_SFStartSearchFile(handle, 2026, 12, day, recType, channel, begin, end, 0), 0);
    EXPECT_TRUE(events->WaitEnd({MEDIAQUAY_SEARCH_MSG_FAILED, MEDIAQUAY_SEARCH_MSG_FINISHED}));
    // Taken off before the stop and the close, because `events` belongs to the calling test.
    MEDIAQUAY_SFSetSearchMsgCB(handle, nullptr, nullptr);
    MEDIAQUAY_SFSetSearchFileCB(handle, nullptr, nullptr);
    MEDIAQUAY_SFStopSearchFile(handle);
    MEDIAQUAY_SFCloseSearchFile(handle);
  }

  ToolTestDir m_dir;
  SimRecProcess m_sim;
};

// Sorted, so the tests do not depend on the order in which files are delivered; expected lists
// must be sorted as well.
std::vector<std::string> Paths(const SimRecEvents& events) {
  std::vector<std::string> paths;
  for (const RecFileInfo& f : events.files) paths.push_back(f.FilePath());
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

// In these cases attribute 2 selects recordings and 1 pictures, type -1 and channel 99 match
// everything, and begin and end are seconds of the day. The window includes its edge: a recording
// that ends at 08:10:00 (29400) matches a window from 29400 but not one from 29401. The window's
// end at 22:00 leaves out the 23:00 recording.
TEST_F(SimRecSearch, FindsTheFilesOfTheDayKindChannelAndWindow) {
  const struct {
    int fileAttr, recType, channel, begin, end, day;
    std::vector<std::string> paths;
  } cases[] = {
      {2, -1, 99, 0, 86399, 18, {"/sd/rec/ch0_0800.mp4", "/sd/rec/ch0_2300.mp4", "/sd/rec/ch1_0800.mp4"}},
      {2, -1, 0, 0, 86399, 18, {"/sd/rec/ch0_0800.mp4", "/sd/rec/ch0_2300.mp4"}},
      {2, 1, 99, 0, 86399, 18, {"/sd/rec/ch1_0800.mp4"}},          // alarm files only
      {2, -1, 99, 8 * 3600 + 600, 22 * 3600, 18, {"/sd/rec/ch0_0800.mp4", "/sd/rec/ch1_0800.mp4"}},  // edge
      {2, -1, 99, 8 * 3600 + 601, 22 * 3600, 18, {}},
      {1, -1, 99, 0, 86399, 18, {"/sd/pic/ch0_0805.jpg"}},
      {2, -1, 99, 0, 86399, 19, {"/sd/rec/ch0_0900.mp4"}},
      {2, -1, 99, 0, 86399, 20, {}},
  };
  for (const auto& c : cases) {
    SimRecEvents events;
    Search("10001", c.fileAttr, c.recType, c.channel, c.begin, c.end, &events, c.day);
    EXPECT_EQ(Paths(events), c.paths) << c.fileAttr << " " << c.recType << " " << c.channel << " " << c.begin;
    // Guards the back() calls below, which need at least one message.
    ASSERT_FALSE(events.msgs.empty());
    // Every file comes before the one finished message.
    EXPECT_EQ(events.msgs.size(), 1u);
    EXPECT_EQ(events.msgs.back().msg, MEDIAQUAY_SEARCH_MSG_FINISHED);
    // The finished message carries the number of files. A search without a match finishes with 0
    // and does not fail.
    EXPECT_EQ(events.msgs.back().param, static_cast<int>(c.paths.size()));
  }
}

TEST_F(SimRecSearch, HandsTheRecordWithItsFieldsAtTheirOffsets) {
  SimRecEvents events;
  Search("10001", 2, 1, 1, 0, 86399, &events);
  ASSERT_EQ(events.files.size(), 1u);
  const RecFileInfo& f = events.files[0];
  EXPECT_EQ(f.FilePath(), "/sd/rec/ch1_0800.mp4");
  EXPECT_EQ(f.DevIDNO(), "10001");
  EXPECT_EQ(f.IsRecording, 1);
  EXPECT_EQ(f.Year, 2026u);  // the full year
  EXPECT_EQ(f.Month, 12u);
  EXPECT_EQ(f.Day, 18u);
  EXPECT_EQ(f.BeginSecond, 8 * 3600);
  EXPECT_EQ(f.EndSecond, 8 * 3600 + 600);
  EXPECT_EQ(f.Channel, 1u);
  // One bit per channel: channel 1 gives 1 << 1 = 2.
  EXPECT_EQ(f.ChannelMask, 2u);
  EXPECT_EQ(f.AlarmInfo, 4u);
  EXPECT_EQ(f.FileLength, 6000);
  EXPECT_EQ(f.FileType, 1u);
}

// A fault gives exactly one message, the failure with its own code, and no file. An unknown
// device, one that is offline and one that is busy can thus be told apart.
TEST_F(SimRecSearch, ReportsEachDeviceFault) {
  const struct {
    const char* idno;
    int code;
  } cases[] = {
      {"99999", GPS_ERR_DEV_NO_EXIST},
      {"20001", GPS_ERR_DEV_DIS_ONLINE},
      {"20002", GPS_ERR_DEV_SESSION_LIMIT},
  };
  for (const auto& c : cases) {
    SimRecEvents events;
    Search(c.idno, 2, -1, 99, 0, 86399, &events);
    ASSERT_EQ(events.msgs.size(), 1u) << c.idno;
    EXPECT_EQ(events.msgs[0].msg, MEDIAQUAY_SEARCH_MSG_FAILED) << c.idno;
    EXPECT_EQ(events.msgs[0].param, c.code) << c.idno;
    EXPECT_TRUE(events.files.empty());
  }
}

TEST_F(SimRecSearch, NoServerFailsWithConnectError) {
  // Read before Stop, which sets the port to 0.
  const uint16_t port = m_sim.Port();
  m_sim.Stop();
  MEDIAQUAY_SetDirSvr("127.0.0.1", port);
  SimRecEvents events;
  Search("10001", 2, -1, 99, 0, 86399, &events);
  ASSERT_EQ(events.msgs.size(), 1u);
  EXPECT_EQ(events.msgs[0].msg, MEDIAQUAY_SEARCH_MSG_FAILED);
  EXPECT_EQ(events.msgs[0].param, GPS_ERR_DEV_CNT_FAILED);
}

TEST_F(SimRecSearch, SilentDeviceNeverAnswersAndStopEndsIt) {
  SimRecEvents events;
  int64_t handle = 0;
  ASSERT_EQ(MEDIAQUAY_SFOpenSrchFile(&handle, "20003", 1, 2), 0);
  MEDIAQUAY_SFSetSearchMsgCB(handle, &events, SimRecEvents::OnMsg);
  MEDIAQUAY_SFSetSearchFileCB(handle, &events, SimRecEvents::OnFile);
  ASSERT_EQ(MEDIAQUAY_SFStartSearchFile(handle, 2026, 12, 18, -1, 99, 0, 86399, 0), 0);
  // False is the wanted result: the wait runs out without an end message.
  EXPECT_FALSE(events.WaitEnd({1, 3}, 300));
  // Stop has to return while the answer is still outstanding, so it must not wait for the device.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(MEDIAQUAY_SFStopSearchFile(handle), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(MEDIAQUAY_SFCloseSearchFile(handle), 0);
  // The callbacks are still registered, so a late one would be counted here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events.Callbacks(), 0);
  // A closed handle is refused.
  EXPECT_NE(MEDIAQUAY_SFStartSearchFile(handle, 2026, 12, 18, -1, 99, 0, 86399, 0), 0);
  EXPECT_NE(MEDIAQUAY_SFCloseSearchFile(handle), 0);
}

namespace {
// Stops and closes the search from inside its own callback. `context` is the test's atomic handle,
// set to 0 only after both calls have returned, so the test sees 0 only if neither of them
// blocked.
void CloseFromCallback(int msg, int, void* context) {
  if (msg == MEDIAQUAY_SEARCH_MSG_FINISHED) {
    auto* handle = static_cast<std::atomic<int64_t>*>(context);
    MEDIAQUAY_SFStopSearchFile(handle->load());
    MEDIAQUAY_SFCloseSearchFile(handle->load());
    *handle = 0;
  }
}
}  // namespace

TEST_F(SimRecSearch, CallbackMayCloseItsOwnSearch) {
  int64_t opened = 0;
  ASSERT_EQ(MEDIAQUAY_SFOpenSrchFile(&opened, "10001", 1, 2), 0);
  // Atomic because the callback may write it on another thread while the test polls it. `opened`
  // keeps the plain value for the calls made here.
  std::atomic<int64_t> handle{opened};
  MEDIAQUAY_SFSetSearchMsgCB(opened, &handle, CloseFromCallback);
  ASSERT_EQ(MEDIAQUAY_SFStartSearchFile(opened, 2026, 12, 18, -1, 99, 0, 86399, 0), 0);
  // Polls for at most 200 * 10 ms = 2 s, so a callback stuck in its own close fails the test and
  // does not hang this loop.
  for (int i = 0; i < 200 && handle != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(handle, 0);
}

TEST_F(SimRecSearch, YearCountedFrom2000IsTheSameDay) {
  SimRecEvents events;
  int64_t handle = 0;
  ASSERT_EQ(MEDIAQUAY_SFOpenSrchFile(&handle, "10001", 1, 2), 0);
  MEDIAQUAY_SFSetSearchMsgCB(handle, &events, SimRecEvents::OnMsg);
  MEDIAQUAY_SFSetSearchFileCB(handle, &events, SimRecEvents::OnFile);
  // Year 26 has to find the 2026 recording of the 19th, the only file of that day.
  ASSERT_EQ(MEDIAQUAY_SFStartSearchFile(handle, 26, 12, 19, -1, 99, 0, 86399, 0), 0);
  ASSERT_TRUE(events.WaitEnd({1, 3}));
  MEDIAQUAY_SFCloseSearchFile(handle);
  EXPECT_EQ(Paths(events), std::vector<std::string>{"/sd/rec/ch0_0900.mp4"});
}

// One Initialize and one UnInitialize, so the single end is also the last one and closes the
// search.
TEST_F(SimRecSearch, LastUnInitializeClosesOpenSearches) {
  MEDIAQUAY_Initialize(0);
  SimRecEvents events;
  int64_t handle = 0;
  // The silent device never answers, which keeps the search open until UnInitialize.
  ASSERT_EQ(MEDIAQUAY_SFOpenSrchFile(&handle, "20003", 1, 2), 0);
  MEDIAQUAY_SFSetSearchMsgCB(handle, &events, SimRecEvents::OnMsg);
  ASSERT_EQ(MEDIAQUAY_SFStartSearchFile(handle, 2026, 12, 18, -1, 99, 0, 86399, 0), 0);
  // Gives the search time to get under way before it is ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(MEDIAQUAY_UnInitialize(), 0);
  // The handle is refused because UnInitialize has already closed it.
  EXPECT_NE(MEDIAQUAY_SFCloseSearchFile(handle), 0);
  EXPECT_EQ(events.Callbacks(), 0);
}
