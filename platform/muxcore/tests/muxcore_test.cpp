/*
 * Drives the muxcore functions with generated H.264, H.265 and AAC streams, then probes and
 * decodes the resulting MP4 files. The encoded inputs are made once for the suite and only read by
 * the tests, while each test writes into its own output directory. Other cases cover frames sent
 * before a stream is declared, times that cannot be rebased, paths that cannot be opened, and the
 * AAC helpers on their own.
 */
#include "platform/muxcore/muxcore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/muxcore/MuxcoreAac.h"
#include "platform/muxcore/tests/support/MediaFixture.h"

namespace {

constexpr uint64_t kStart = 1700000000000000ULL;  // microseconds since 1970
// Microseconds per frame at 25 frames a second, the rate the tests declare; 50 frames last 2
// seconds.
constexpr uint64_t kVideoStep = 40000;

// Multiplies before dividing, so the rounding does not add up over the frames: index 1 lies 23219
// microseconds after kStart, index 2 lies 46439 after it.
uint64_t AudioPts(size_t index) { return kStart + index * 1024 * 1000000ULL / 44100; }

class MuxcoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new ToolTestDir;
    ASSERT_TRUE(MakeVideoStream(*s_dir, "libx264", 50, *s_dir / "v.h264"));
    ASSERT_TRUE(MakeVideoStream(*s_dir, "libx265", 50, *s_dir / "v.hevc"));
    ASSERT_TRUE(MakeAacStream(*s_dir, 2.0, *s_dir / "a.aac"));
  }
  static void TearDownTestSuite() { delete s_dir; }

  // Video and audio in pts order, as a recorder's playback delivers them.
  static void Feed(muxcore_writer* writer, const std::vector<MediaFrame>& video,
                   const std::vector<MediaFrame>& audio, size_t firstVideo = 0) {
    // Runs on across the video frames, so each audio frame is sent once, before the first picture
    // that is not earlier than it. Audio later than the last picture is not sent.
    size_t a = 0;
    for (size_t v = firstVideo; v < video.size(); ++v) {
      const uint64_t pts = kStart + v * kVideoStep;
      // Audio frame 0 has the same time as picture 0 and goes first; the container has not begun
      // by then, so that frame is dropped. The results are ignored here for this reason.
      for (; a < audio.size() && AudioPts(a) <= pts; ++a) {
        muxcore_writer_write_audio(writer, audio[a].data.data(), audio[a].data.size(), AudioPts(a));
      }
      muxcore_writer_write_video(writer, video[v].data.data(), video[v].data.size(), pts, video[v].key);
    }
  }

  static ToolTestDir* s_dir;
  ToolTestDir m_out;
};
ToolTestDir* MuxcoreTest::s_dir = nullptr;

TEST_F(MuxcoreTest, WritesH264AndAacIntoAnMp4) {
  const auto video = ReadFrames(*s_dir / "v.h264", "h264");
  const auto audio = ReadFrames(*s_dir / "a.aac", "aac");
  ASSERT_EQ(video.size(), 50u);
  ASSERT_GT(audio.size(), 80u);
  const std::string path = m_out / "out.mp4";
  muxcore_writer* writer = muxcore_writer_open(path.c_str());
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(muxcore_writer_is_open(writer), 0);
  // Width and height of 0 make the writer probe the first key frame; the 320 by 240 expected below
  // comes from there.
  EXPECT_EQ(muxcore_writer_init_video(writer, MUXCORE_VIDEO_H264, 0, 0, 25), 0);
  EXPECT_EQ(muxcore_writer_init_audio(writer, MUXCORE_AUDIO_AAC, 44100, 1, 16), 0);
  Feed(writer, video, audio);
  EXPECT_FALSE(std::filesystem::exists(path));  // only the ".part" file until the close
  EXPECT_TRUE(std::filesystem::exists(path + ".part"));
  EXPECT_EQ(muxcore_writer_close(&writer), 0);
  EXPECT_EQ(writer, nullptr);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  const std::string streams = ProbeStreams(m_out, path);
  EXPECT_NE(streams.find("h264,320,240,50"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac,"), std::string::npos) << streams;
  // The tolerance leaves room for the dropped first audio frame and for audio that ends a little
  // off the last picture.
  EXPECT_NEAR(ProbeDuration(m_out, path), 2.0, 0.15);
  EXPECT_EQ(DecodeErrors(m_out, path), "");
}

TEST_F(MuxcoreTest, WritesH265AndStartsAtTheFirstKeyFrame) {
  const auto video = ReadFrames(*s_dir / "v.hevc", "hevc");
  ASSERT_EQ(video.size(), 50u);
  const std::string path = m_out / "out.mp4";
  muxcore_writer* writer = muxcore_writer_open(path.c_str());
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(muxcore_writer_init_video(writer, MUXCORE_VIDEO_H265, 0, 0, 25), 0);
  EXPECT_EQ(muxcore_writer_init_video(writer, MUXCORE_VIDEO_H265, 0, 0, 25), 0);  // repeated header
  // Another codec on a declared track is refused, and the first declaration stays in force.
  EXPECT_NE(muxcore_writer_init_video(writer, MUXCORE_VIDEO_H264, 0, 0, 25), 0);
  Feed(writer, video, {}, 1);  // frames 1-24 have no key frame in front of them
  ASSERT_EQ(muxcore_writer_close(&writer), 0);
  const std::string streams = ProbeStreams(m_out, path);
  // The last field counts frames: of the 49 sent, 1 to 24 are dropped and 25 to 49 are written,
  // which makes 25.
  EXPECT_EQ(streams, "hevc,320,240,25\n");
  EXPECT_EQ(DecodeErrors(m_out, path), "");
}

TEST_F(MuxcoreTest, FramesBeforeAnyStreamAskOnceForTheInputAgain) {
  const auto video = ReadFrames(*s_dir / "v.h264", "h264");
  const std::string path = m_out / "out.mp4";
  muxcore_writer* writer = muxcore_writer_open(path.c_str());
  ASSERT_NE(writer, nullptr);
  int rewinds = 0;
  muxcore_writer_set_msg_notify(writer, &rewinds, [](void* user, int code, int64_t, int64_t) {
    if (code == MUXCORE_MSG_REWIND) ++*static_cast<int*>(user);
  });
  // Refused although it is a key frame, because no stream has been declared; the second frame is
  // refused too but must not raise the count again.
  EXPECT_NE(muxcore_writer_write_video(writer, video[0].data.data(), video[0].data.size(), kStart, 1), 0);
  EXPECT_NE(muxcore_writer_write_video(writer, video[1].data.data(), video[1].data.size(), kStart, 0), 0);
  EXPECT_EQ(rewinds, 1);
  // Nothing was written: no file under either name.
  EXPECT_NE(muxcore_writer_close(&writer), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

// Frame times are the recorder's: one that cannot be rebased in signed 64 bits is refused
// as a bad frame, and the frames around it still make a good file.
TEST_F(MuxcoreTest, FrameTimesThatCannotBeRebasedAreRefused) {
  const auto video = ReadFrames(*s_dir / "v.h264", "h264");
  const std::string path = m_out / "out.mp4";
  muxcore_writer* writer = muxcore_writer_open(path.c_str());
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(muxcore_writer_init_video(writer, MUXCORE_VIDEO_H264, 0, 0, 25), 0);
  const auto write = [&](size_t i, uint64_t pts) {
    return muxcore_writer_write_video(writer, video[i].data.data(), video[i].data.size(), pts, video[i].key);
  };
  // One more than INT64_MAX. The container begins with this key frame, but the time is refused
  // before it can become the base, so the next write sets the base to 1.
  EXPECT_NE(write(0, 0x8000000000000000ULL), 0);  // as the first frame: nothing to rebase on
  EXPECT_EQ(write(0, 1), 0);
  EXPECT_NE(write(1, 0x8000000000000000ULL), 0);
  EXPECT_NE(write(1, UINT64_MAX), 0);
  // Frame 1 is accepted here after two refusals, since a refused time does not move the track's
  // last timestamp. It lands at 40001 - 1 = 40000 microseconds.
  for (size_t i = 1; i < video.size(); ++i) EXPECT_EQ(write(i, 1 + i * kVideoStep), 0) << i;
  ASSERT_EQ(muxcore_writer_close(&writer), 0);
  // All 50 frames are in the file: the refused writes added none and cost none.
  EXPECT_EQ(ProbeStreams(m_out, path), "h264,320,240,50\n");
}

TEST_F(MuxcoreTest, OutputThatCannotBeCreatedGivesNoWriter) {
  // The directory does not exist, so creating the part file fails; the empty path is turned down
  // before a file is tried.
  EXPECT_EQ(muxcore_writer_open((m_out / "missing/out.mp4").c_str()), nullptr);
  EXPECT_EQ(muxcore_writer_open(""), nullptr);
  EXPECT_NE(muxcore_writer_is_open(nullptr), 0);
}

TEST(MuxcoreAac, ConfigAndAdtsHeaders) {
  EXPECT_EQ(muxcore::MakeAacConfig(44100, 1), (std::vector<uint8_t>{0x12, 0x08}));
  // 48000 is at index 3, so the bits are 00010 0011 0010 000, which pack into 0x11 0x90.
  EXPECT_EQ(muxcore::MakeAacConfig(48000, 2), (std::vector<uint8_t>{0x11, 0x90}));
  EXPECT_EQ(muxcore::MakeAacConfig(44000, 1).size(), 5u);  // explicit rate
  const uint8_t adts[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x21};
  // The lowest bit of the second byte is set, meaning no checksum, so the header is 7 bytes rather
  // than 9.
  EXPECT_EQ(muxcore::AdtsHeaderLength(adts, sizeof adts), 7u);
  const uint8_t raw[] = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C, 0x00, 0x00};
  // The first byte is not 0xFF, so the frame counts as raw and nothing would be cut from it.
  EXPECT_EQ(muxcore::AdtsHeaderLength(raw, sizeof raw), 0u);
}

}  // namespace
