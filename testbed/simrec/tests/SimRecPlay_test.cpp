// link: platform_pullkit MuxSmith_lib
// Playback of time ranges through pullkit against simrec over loopback TCP, with fixtures
// that the ffmpeg command makes; the frames go through MuxSmith's container writer.
#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "platform/muxcore/muxcore.h"
#include "platform/pullkit/pullkit.h"
#include "platform/recwire/RecWire.h"
#include "testbed/simrec/SimRecProcess.h"
#include "testbed/simrec/tests/support/SimRecEvents.h"
#include "platform/muxcore/tests/support/MediaFixture.h"
#include "tools/muxsmith/CRecFile.h"

namespace {

// Reads a 32-bit field in the byte order of the host. memcpy avoids an unaligned access into the
// string; the caller checks the size of the header first, as nothing is checked here.
uint32_t HeaderValue(const std::string& header, uint32_t offset) {
  uint32_t value;
  memcpy(&value, header.data() + offset, 4);
  return value;
}

// The begin of the recording, 2026-12-18 08:00:00 local time, in microseconds since the epoch.
// tm_mon counts from 0, so 11 is December, and tm_isdst -1 lets mktime work out summer time. The
// result depends on the time zone of the test process.
int64_t BeginUs() {
  tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 18;
  t.tm_hour = 8;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000000;
}

// The NAL unit types of an Annex B access unit.
std::vector<int> NalTypes(const std::string& au) {
  std::vector<int> types;
  // The bound keeps au[i + 3] inside the string. A four-byte start code 00 00 00 01 is found too,
  // at its second zero.
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      // The low five bits are the H.264 unit type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS).
      types.push_back(au[i + 3] & 0x1F);
      // Together with ++i this moves three bytes on, to the unit's header byte.
      i += 2;
    }
  }
  return types;
}

// Shares one set of media files between the tests, since ffmpeg has to make them, but starts a new
// simrec for each test. Device 10001 plays the recording to its end and 10002 breaks after 20000
// bytes.
class SimRecPlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new ToolTestDir;
    // 75 frames at 25 a second last 3 s, the same span as begin and end in the config line.
    ASSERT_TRUE(MakeVideoStream(*s_dir, "libx264", 75, *s_dir / "v.h264"));
    ASSERT_TRUE(MakeAacStream(*s_dir, 3.0, *s_dir / "a.aac"));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    // The same file line serves both devices, so it starts with a space and follows "file" and the
    // device number. The media names have no directory because the config is written into s_dir,
    // next to them.
    const std::string file =
        " path=/sd/rec/ch1_0800.mp4 date=2026-12-18 begin=08:00:00 end=08:00:03 channel=1 size=400000 "
        "video=v.h264 audio=a.aac\n";
    ASSERT_TRUE(m_sim.Start(s_dir->Path(),
                            "device 10001\nfile 10001" + file + "device 10002 drop-after=20000\nfile 10002" + file))
        << m_sim.Output();
    PULLKIT_SetDevSvr("127.0.0.1", m_sim.Port());
    m_file.SetFilePath("/sd/rec/ch1_0800.mp4");
    m_file.SetDevIDNO("10001");
    // The record counts the year from 2000 here, while the config line has the full 2026.
    m_file.Year = 26;
    m_file.Month = 12;
    m_file.Day = 18;
    m_file.BeginSecond = 8 * 3600;
    m_file.EndSecond = 8 * 3600 + 3;
  }

  // Plays to the end; the whole range when startMs is negative.
  SimRecEvents::Msg Play(int64_t startMs, uint32_t endMs, SimRecEvents* events) {
    int64_t handle = 0;
    EXPECT_EQ(PULLKIT_RPOpenRecPlay(&handle), 0);
    PULLKIT_RPSetPlayMsgCB(handle, events, SimRecEvents::OnMsg);
    PULLKIT_RPSetPlayDataCB(handle, events, SimRecEvents::OnFrame);
    // A negative start plays the range held in the record and ignores endMs. Otherwise the two
    // values are milliseconds from the begin of the recording: 1000 and 2000 ask for its second
    // second.
    if (startMs < 0) {
      EXPECT_EQ(PULLKIT_RPStartPlay(handle, m_file.DevIDNO().c_str(), &m_file), 0);
    } else {
      EXPECT_EQ(PULLKIT_RPStartPlayEx(handle, &m_file, startMs, endMs, 0), 0);
    }
    EXPECT_TRUE(events->WaitEnd({PULLKIT_MSG_FAILED, PULLKIT_MSG_FINISHED}));
    PULLKIT_RPSetPlayMsgCB(handle, nullptr, nullptr);
    PULLKIT_RPSetPlayDataCB(handle, nullptr, nullptr);
    PULLKIT_RPStopPlay(handle);
    PULLKIT_RPClosePlay(handle);
    return events->msgs.empty() ? SimRecEvents::Msg{99, 99} : events->msgs.back();
  }

  static ToolTestDir* s_dir;
  SimRecProcess m_sim;
  RecFileInfo m_file{};
};
ToolTestDir* SimRecPlay::s_dir = nullptr;

// Counts frames by type, the stream header included. A type that did not come has no entry, so
// kinds.at() throws and the test fails.
std::map<uint32_t, int> CountKinds(const SimRecEvents& events) {
  std::map<uint32_t, int> kinds;
  for (const auto& f : events.frames) ++kinds[static_cast<uint32_t>(f.type)];
  return kinds;
}

}  // namespace

// Plays 1000..2000 ms and checks the order a container writer depends on: the stream header, then
// a key frame with its parameter sets, then video and audio by time.
TEST_F(SimRecPlay, RangeGivesHeaderThenFramesFromAKeyFrameInTimeOrder) {
  SimRecEvents events;
  const SimRecEvents::Msg last = Play(1000, 2000, &events);
  EXPECT_EQ(last.msg, PULLKIT_MSG_FINISHED);
  ASSERT_GE(events.frames.size(), 2u);
  const auto& head = events.frames[0];
  EXPECT_EQ(head.type, kFrameStreamHeader);
  // Must hold before HeaderValue reads at offsets into the data.
  ASSERT_EQ(head.data.size(), StreamHeaderLayout::kSize);
  EXPECT_EQ(HeaderValue(head.data, StreamHeaderLayout::kVideoCodec), MUXCORE_VIDEO_H264);
  EXPECT_EQ(HeaderValue(head.data, StreamHeaderLayout::kVideoFps), 25u);
  EXPECT_EQ(HeaderValue(head.data, StreamHeaderLayout::kAudioCodec), MUXCORE_AUDIO_AAC);
  EXPECT_EQ(HeaderValue(head.data, StreamHeaderLayout::kAudioSampleRate), 44100u);
  EXPECT_EQ(HeaderValue(head.data, StreamHeaderLayout::kAudioChannels), 1u);

  // Frame 25 (1.000 s) is a key frame: the range starts there, with SPS and PPS in front.
  const auto& first = events.frames[1];
  EXPECT_EQ(static_cast<uint32_t>(first.type), kFrameVideoKey);
  EXPECT_EQ(first.timestamp, BeginUs() + 1000000);
  const std::vector<int> nals = NalTypes(first.data);
  ASSERT_GE(nals.size(), 3u);
  EXPECT_EQ(nals[0], 7);
  EXPECT_EQ(nals[1], 8);

  const std::map<uint32_t, int> kinds = CountKinds(events);
  // A frame lasts 40 ms, so frames 25 to 49 lie in the range; frame 50, at exactly 2000 ms, is
  // outside.
  EXPECT_EQ(kinds.at(kFrameVideoKey) + kinds.at(kFrameVideo), 25);
  EXPECT_EQ(kinds.at(kFrameVideoKey), 1);
  // 44100 / 1024 is about 43.07 frames; 42 allows for one lost at the edges of the range.
  EXPECT_GE(kinds.at(kFrameAudio), 42);  // 1 s of 1024-sample frames at 44100 Hz
  // Starts at 2 because frame 0 is the stream header and the time of frame 1 is checked above.
  for (size_t i = 2; i < events.frames.size(); ++i) {
    EXPECT_GE(events.frames[i].timestamp, events.frames[i - 1].timestamp);
    EXPECT_LT(events.frames[i].timestamp, BeginUs() + 2000000);
  }
  // "data flowing" came once, before the end.
  ASSERT_EQ(events.msgs.size(), 2u);
  EXPECT_EQ(events.msgs[0].msg, PULLKIT_MSG_DATA);
}

// 1500 ms lies between the key frames at 1000 and 2000 ms. Playback goes back to 1000 ms, as the
// frames of the group cannot be decoded without it, while the end stays at 1600 ms.
TEST_F(SimRecPlay, RangeInsideAGroupStartsAtItsKeyFrame) {
  SimRecEvents events;
  EXPECT_EQ(Play(1500, 1600, &events).msg, PULLKIT_MSG_FINISHED);
  ASSERT_GE(events.frames.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(events.frames[1].type), kFrameVideoKey);
  EXPECT_EQ(events.frames[1].timestamp, BeginUs() + 1000000);
  EXPECT_LT(events.frames.back().timestamp, BeginUs() + 1600000);
}

TEST_F(SimRecPlay, WholeRecordingConvertsIntoAPlayableContainer) {
  SimRecEvents events;
  EXPECT_EQ(Play(-1, 0, &events).msg, PULLKIT_MSG_FINISHED);
  const std::map<uint32_t, int> kinds = CountKinds(events);
  // Key frames fall on frames 0, 25 and 50.
  EXPECT_EQ(kinds.at(kFrameVideoKey), 3);
  EXPECT_EQ(kinds.at(kFrameVideoKey) + kinds.at(kFrameVideo), 75);

  CRecFile out;
  const std::string mp4 = *s_dir / "out.mp4";
  ASSERT_TRUE(out.Open(mp4));
  // The stream header goes through WriteFrame as well, as the first frame.
  for (const auto& f : events.frames) {
    EXPECT_TRUE(out.WriteFrame(reinterpret_cast<const uint8_t*>(f.data.data()), static_cast<uint32_t>(f.data.size()),
                               static_cast<uint32_t>(f.type), static_cast<uint64_t>(f.timestamp)));
  }
  // The file has to be closed before the probe and the decoder read it.
  out.Close();
  const std::string streams = ProbeStreams(*s_dir, mp4);
  EXPECT_NE(streams.find("h264,320,240,75"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
  EXPECT_EQ(DecodeErrors(*s_dir, mp4), "");
}

TEST_F(SimRecPlay, FaultsEndThePlaybackWithTheirCode) {
  {
    SimRecEvents events;
    m_file.SetDevIDNO("10002");  // breaks after 20000 frame bytes
    const SimRecEvents::Msg last = Play(0, 3000, &events);
    EXPECT_EQ(last.msg, PULLKIT_MSG_FAILED);
    EXPECT_EQ(last.param, GPS_ERR_DEV_NO_RESP);
    size_t bytes = 0;
    // Skips the stream header, as the device counts frame bytes only. The break need not fall on a
    // frame boundary, so the sum may stay below 20000.
    for (size_t i = 1; i < events.frames.size(); ++i) bytes += events.frames[i].data.size();
    EXPECT_LE(bytes, 20000u);
    // More than the header arrived, so the link broke during playback and not before it.
    EXPECT_GT(events.frames.size(), 1u);
  }
  {
    SimRecEvents events;
    // The block above changed the shared record, so the working device has to be set again.
    m_file.SetDevIDNO("10001");
    m_file.SetFilePath("/sd/rec/none.mp4");
    const SimRecEvents::Msg last = Play(0, 3000, &events);
    EXPECT_EQ(last.msg, PULLKIT_MSG_FAILED);
    EXPECT_EQ(last.param, GPS_ERR_FILE_NO_EXIST);
    EXPECT_TRUE(events.frames.empty());
  }
}
