// label: e2e
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/CFrameCacheFile.h"
#include "foundation/xTextConvert.h"
#include "platform/win/PrivateProfile.h"
#include "platform/muxcore/tests/support/MediaFixture.h"
#include "tools/muxsmith/CRecFile.h"

namespace {

constexpr uint64_t kStart = 1700000000000000ULL;  // microseconds since 1970
// 40000 microseconds per frame match the 25 frames a second in the stream header; 50 frames fill
// the same 2 seconds as the audio.
constexpr uint64_t kVideoStep = 40000;
constexpr uint32_t kChannel = 1;

struct Record {
  uint32_t kind;
  uint64_t pts;
  std::string payload;
};

// Fields that are not set here stay zero. Each value is copied as 4 raw bytes, so the header has
// the byte order of the machine that runs the test.
std::string StreamHeader(uint32_t videoCodec, uint32_t audioCodec) {
  std::string header(StreamHeaderLayout::kSize, '\0');
  auto put = [&](uint32_t offset, uint32_t value) { memcpy(header.data() + offset, &value, 4); };
  put(StreamHeaderLayout::kVideoCodec, videoCodec);
  put(StreamHeaderLayout::kVideoFps, 25);
  put(StreamHeaderLayout::kAudioCodec, audioCodec);
  put(StreamHeaderLayout::kAudioSampleRate, 44100);
  put(StreamHeaderLayout::kAudioChannels, 1);
  put(StreamHeaderLayout::kAudioBitsPerSample, 16);
  return header;
}

// The bytes as they lie in the cache file: the raw 16-byte header of kind, length and time, then
// the payload. Tests cut this string to imitate a record that is only partly written.
std::string Encode(const Record& record) {
  FrameRecordHeader header{record.kind, static_cast<uint32_t>(record.payload.size()), record.pts};
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + record.payload;
}

class MuxSmithTest : public ::testing::Test {
 protected:
  // The media is encoded once for the whole suite. The tests only read the shared records, so each
  // can run alone or in any order.
  static void SetUpTestSuite() {
    s_media = new ToolTestDir;
    ASSERT_TRUE(MakeVideoStream(*s_media, "libx264", 50, *s_media / "v.h264"));
    ASSERT_TRUE(MakeAacStream(*s_media, 2.0, *s_media / "a.aac"));
    const auto video = ReadFrames(*s_media / "v.h264", "h264");
    const auto audio = ReadFrames(*s_media / "a.aac", "aac");
    ASSERT_EQ(video.size(), 50u);
    // A playback as the service caches it: file head, stream header, then frames in time order.
    s_records = new std::vector<Record>;
    s_records->push_back({kFrameFileHead, 0, std::string(40, 'h')});
    s_records->push_back({kFrameStreamHeader, 0, StreamHeader(MUXCORE_VIDEO_H264, MUXCORE_AUDIO_AAC)});
    size_t a = 0;
    for (size_t v = 0; v < video.size(); ++v) {
      const uint64_t pts = kStart + v * kVideoStep;
      // Audio due at or before the video frame goes first, so times never fall. An audio frame
      // holds 1024 samples: frame 1 is due at 23219 and goes before the video frame at 40000,
      // while frame 2, due at 46439, waits for the next one. Audio later than the last video frame
      // is left out, which makes a video frame the last record.
      for (; a < audio.size() && kStart + a * 1024 * 1000000ULL / 44100 <= pts; ++a) {
        s_records->push_back({kFrameAudio | kChannel, kStart + a * 1024 * 1000000ULL / 44100, audio[a].data});
      }
      const uint32_t kind = (video[v].key ? kFrameVideoKey : kFrameVideo) | kChannel;
      s_records->push_back({kind, pts, video[v].data});
      // Both odd records repeat the time of the video frame before them, so the time order holds.
      // The program must pass over the first without a word and complain about kind 7.
      if (v == 10) s_records->push_back({kFrameSkipped | 5, pts, "skip"});
      if (v == 20) s_records->push_back({7, pts, "bad"});
    }
  }
  static void TearDownTestSuite() {
    delete s_records;
    delete s_media;
  }

  void SetUp() override {
    m_cache = m_dir / "ch1-20240105-100000.cache";
    m_config = m_dir / "FileList_D1_20240105.ini";
    m_output = m_dir / "ch1-20240105-100000.mp4";
    // The config file has to exist before the program starts, otherwise the run ends with -4. The
    // section is still empty, so no progress and no end mark are known.
    WriteWholeFile(m_config, "[FILELIST]\r\n");
  }

  static uint64_t LastPts() { return s_records->back().pts; }

  void Append(const std::string& bytes) {
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before the test goes on. The first call creates the file.
    std::ofstream(m_cache, std::ios::binary | std::ios::app) << bytes;
  }
  void AppendRecords(size_t from, size_t to) {
    std::string bytes;
    for (size_t i = from; i < to; ++i) bytes += Encode((*s_records)[i]);
    Append(bytes);
  }
  // The file offset just behind the first count records, with 16 bytes of header for each. It is
  // the value expected under "-pos-r" once those records are read.
  uint64_t RecordsSize(size_t count) {
    uint64_t size = 0;
    for (size_t i = 0; i < count; ++i) size += 16 + (*s_records)[i].payload.size();
    return size;
  }

  // The program keeps its progress under the cache file's name plus a suffix. A missing key reads
  // as an empty text and so gives 0, which lets the waiting loops ask before anything has been
  // written.
  uint64_t Progress(const std::string& suffix) {
    wchar_t text[64] = {};
    const std::wstring key = L"ch1-20240105-100000.cache" + xUtf8ToWide(suffix);
    GetPrivateProfileStringW(L"FILELIST", key.c_str(), L"", text, 64, xUtf8ToWide(m_config).c_str());
    return std::wcstoull(text, nullptr, 10);
  }
  // Plays the service, which sets the end mark "-pts-e", or an earlier run, which left "-pos-r"
  // and "-pts-r".
  void SetProgress(const std::string& suffix, uint64_t value) {
    const std::wstring key = L"ch1-20240105-100000.cache" + xUtf8ToWide(suffix);
    WritePrivateProfileStringW(L"FILELIST", key.c_str(), std::to_wstring(value).c_str(),
                               xUtf8ToWide(m_config).c_str());
  }

  void Start(std::vector<std::string> options) {
    options.insert(options.end(), {m_cache, m_config, m_output});
    ASSERT_TRUE(m_process.Start(ToolProcess::BuiltProgram("tools/muxsmith/MuxSmith"), options, m_dir / "console.txt"));
  }
  std::string Console() { return ReadWholeFile(m_dir / "console.txt"); }

  static ToolTestDir* s_media;
  static std::vector<Record>* s_records;
  // Members are destroyed in reverse order, so m_process goes before the folder that holds its
  // files.
  ToolTestDir m_dir;
  std::string m_cache;
  std::string m_config;
  std::string m_output;
  ToolProcess m_process;
};
ToolTestDir* MuxSmithTest::s_media = nullptr;
std::vector<Record>* MuxSmithTest::s_records = nullptr;

// Searched for in the console output character by character, so spacing and line ends must stay as
// the program prints them.
const char kUsage[] =
    "usage: [options] cache-file config-file output-file\r\n"
    "options:\r\n"
    "  --task-id                     :task id\r\n"
    "  --downsvr-pid                 :process id of the download server\r\n"
    "  --log-level                   :0=verbose,1=normal,2-debug\r\n";

TEST_F(MuxSmithTest, CommandLineAndFileErrors) {
  // With an existing cache file the last two cases get past the first file check and reach those
  // for the config file and the output file.
  Append("x");
  // Each case fails one step later than the checks it passes: option values, number of positional
  // arguments, cache file, config file, output file. In the case "a b --log-level" the option
  // follows a positional argument, so it is no longer parsed and counts as the third name.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string console;
  } cases[] = {
      {{}, -2, kUsage},
      {{"--task-id", "5"}, -2, kUsage},
      {{"--task-id", "abc", "a", "b", "c"}, -1, std::string("ParseOptionValue(abc) faided") + kUsage},
      {{"a", "b", "--log-level"}, -3, "cache-file not exists\r\n"},
      {{"--log-level"}, -1, std::string("ParseOptionValue() faided") + kUsage},
      {{"--other", "b", "c"}, -3, "cache-file not exists\r\n"},  // not an option: positional
      {{m_cache, m_dir / "none.ini", m_output}, -4, "config-file not exists\r\n"},
      {{m_cache, m_config, m_dir / "missing/out.mp4"}, -6, "open output-file failed\r\n"},
  };
  for (const auto& c : cases) {
    ToolProcess process;
    ASSERT_TRUE(process.Start(ToolProcess::BuiltProgram("tools/muxsmith/MuxSmith"), c.args, m_dir / "out.txt"));
    EXPECT_EQ(process.Wait(5000), c.code) << c.console;
    const std::string console = ReadWholeFile(m_dir / "out.txt");
    EXPECT_NE(console.find(c.console), std::string::npos) << console;
  }
}

TEST_F(MuxSmithTest, ConvertsTheWholeCacheFileUpToTheEndMark) {
  {
    // The other tests build their records by hand; this one proves that the program reads what the
    // real writer produces. Closing it before the start puts the complete file on disk.
    CFrameCacheFileWriter writer;  // the service's writer
    ASSERT_TRUE(writer.Open(xUtf8ToWide(m_cache)));
    for (const auto& r : *s_records) ASSERT_TRUE(writer.WriteFrame(r.payload.data(), r.payload.size(), r.kind, r.pts));
    writer.Close();
  }
  SetProgress("-pts-e", LastPts());
  // The test's own process id stands for the service. It lives longer than the run, so only the
  // end mark can end the reading.
  Start({"--log-level", "2", "--task-id", "7", "--downsvr-pid", std::to_string(getpid())});
  EXPECT_EQ(m_process.Wait(20000), 0);
  const std::string console = Console();
  EXPECT_NE(console.find("nTaskId=7\r\n"), std::string::npos) << console;
  EXPECT_NE(console.find("CRecFile::WriteFrame: InitHeader ok\r\n"), std::string::npos);
  EXPECT_NE(console.find("CRecFile::WriteFrame: Not valid frame(7)\r\n"), std::string::npos);
  EXPECT_EQ(console.find("Not valid frame(1667511557)"), std::string::npos);  // skipped silently
  EXPECT_NE(console.find("eof\r\nok\r\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("WriteFrame: pts_r"), std::string::npos);  // level 0 hidden

  EXPECT_EQ(Progress("-pts-r"), LastPts());
  // The position reaches the end of the file, so the skipped and the invalid record count as read
  // although neither goes into the output.
  EXPECT_EQ(Progress("-pos-r"), std::filesystem::file_size(m_cache));
  const std::string streams = ProbeStreams(m_dir, m_output);
  // Codec, width, height and number of frames: all 50 video frames arrived and the two odd records
  // added none.
  EXPECT_NE(streams.find("h264,320,240,50"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac,"), std::string::npos) << streams;
  EXPECT_EQ(DecodeErrors(m_dir, m_output), "");
}

TEST_F(MuxSmithTest, RelativePathsNameFilesOfTheWorkingFolder) {
  AppendRecords(0, s_records->size());
  SetProgress("-pts-e", LastPts());
  namespace fs = std::filesystem;
  // The child starts in this process's working folder.
  const std::string cache = fs::relative(m_cache).string();
  const std::string config = fs::relative(m_config).string();
  const std::string output = fs::relative(m_output).string();
  // Makes sure that the test really passes relative paths.
  ASSERT_NE(cache.front(), '/');
  ASSERT_TRUE(m_process.Start(ToolProcess::BuiltProgram("tools/muxsmith/MuxSmith"), {cache, config, output},
                              m_dir / "console.txt"));
  EXPECT_EQ(m_process.Wait(20000), 0) << Console();
  EXPECT_NE(Console().find("eof\r\nok\r\n"), std::string::npos) << Console();
  EXPECT_TRUE(fs::exists(m_output));
  EXPECT_EQ(Progress("-pts-r"), LastPts());
}

TEST_F(MuxSmithTest, FollowsAGrowingFileAndWaitsForARecordCutInTheMiddle) {
  const size_t half = s_records->size() / 2;
  AppendRecords(0, half);
  const std::string next = Encode((*s_records)[half]);
  // 20 bytes are the 16 of the header and 4 of the payload, so the length is known but the data is
  // not there yet.
  Append(next.substr(0, 20));  // header and the start of the payload
  Start({"--log-level", "0"});
  // Progress reaches the file within about a second.
  for (int i = 0; i < 300 && Progress("-pos-r") != RecordsSize(half); ++i) usleep(10000);
  // The position stays at the start of the cut record, so a read from there gets the record whole
  // once the rest has arrived.
  EXPECT_EQ(Progress("-pos-r"), RecordsSize(half));
  SetProgress("-pts-e", LastPts());
  usleep(300000);  // the end mark is known, but a record has begun
  EXPECT_EQ(m_process.Wait(0), ToolProcess::kNotEnded);
  // Continues at exactly byte 20; a gap or an overlap would shift every record behind it.
  Append(next.substr(20));
  AppendRecords(half + 1, s_records->size());
  EXPECT_EQ(m_process.Wait(20000), 0);
  EXPECT_NE(Console().find("ReadFrame failed: pts_r="), std::string::npos);  // level 0 shown
  EXPECT_EQ(Progress("-pts-r"), LastPts());
  const std::string streams = ProbeStreams(m_dir, m_output);
  EXPECT_NE(streams.find("h264,320,240,50"), std::string::npos) << streams;
}

TEST_F(MuxSmithTest, TailShorterThanARecordHeaderDoesNotHoldTheEnd) {
  AppendRecords(0, s_records->size());
  // 10 bytes are less than a header, so no record counts as begun and the end mark ends the run,
  // unlike a cut behind the header.
  Append(Encode((*s_records)[2]).substr(0, 10));
  SetProgress("-pts-e", LastPts());
  Start({});
  EXPECT_EQ(m_process.Wait(20000), 0);
  EXPECT_NE(Console().find("eof\r\nok\r\n"), std::string::npos);
  // The 10 loose bytes are not counted as read.
  EXPECT_EQ(Progress("-pos-r"), RecordsSize(s_records->size()));
}

TEST_F(MuxSmithTest, RecordTooLargeForTheFrameBufferStopsTheReadingThere) {
  AppendRecords(0, s_records->size());
  // The header announces 3 MiB but only 64 bytes follow. Its time lies one frame behind the end
  // mark, so all the good records come before it.
  FrameRecordHeader damaged{kFrameVideo, 0x300000, LastPts() + kVideoStep};
  Append(std::string(reinterpret_cast<const char*>(&damaged), sizeof damaged) + std::string(64, 'z'));
  SetProgress("-pts-e", LastPts());
  Start({});
  EXPECT_EQ(m_process.Wait(20000), 0);
  const std::string console = Console();
  // First and last place are equal only if the message appears no more than once; the next check
  // proves that it appears at all, and at the offset of the damaged header.
  EXPECT_EQ(console.find("ReadFrame: damaged record"), console.rfind("ReadFrame: damaged record"));
  EXPECT_NE(console.find("ReadFrame: damaged record at pos_r=" + std::to_string(RecordsSize(s_records->size()))),
            std::string::npos) << console;
  EXPECT_NE(console.find("eof\r\nok\r\n"), std::string::npos);
  EXPECT_NE(ProbeStreams(m_dir, m_output).find("h264,320,240,50"), std::string::npos);
}

TEST_F(MuxSmithTest, EndsWhenTheServiceHasEndedWithoutAnEndMark) {
  AppendRecords(0, s_records->size());
  ToolProcess service;
  // A sleeping process stands for the service, so the test can choose the moment of its end.
  ASSERT_TRUE(service.Start("/bin/sleep", {"30"}, m_dir / "sleep.txt"));
  Start({"--downsvr-pid", std::to_string(service.Pid())});
  // Waits up to 5 seconds until everything is read. The pause after it gives the program time to
  // end too early, which the next check would notice.
  for (int i = 0; i < 500 && Progress("-pts-r") != LastPts(); ++i) usleep(10000);
  usleep(300000);
  EXPECT_EQ(m_process.Wait(0), ToolProcess::kNotEnded);  // no end mark: it waits for more
  service.Kill();
  service.Wait(5000);
  EXPECT_EQ(m_process.Wait(5000), 0);
  const std::string console = Console();
  EXPECT_EQ(console.find("eof"), std::string::npos);
  EXPECT_NE(console.find("ok\r\n"), std::string::npos);
  EXPECT_NE(ProbeStreams(m_dir, m_output).find("h264,320,240,50"), std::string::npos);
}

// A resumed run opens the output anew behind the stream header: muxcore asks for the input
// again, so the new file holds every frame, not only those after the recorded position.
TEST_F(MuxSmithTest, ResumedRunRewritesTheWholeFile) {
  AppendRecords(0, s_records->size());
  const size_t done = 30;
  // Position and time must describe the same record: the offset behind record 29 and the time of
  // record 29, as if a run had stopped after 30 records.
  SetProgress("-pos-r", RecordsSize(done));
  SetProgress("-pts-r", (*s_records)[done - 1].pts);
  SetProgress("-pts-e", LastPts());
  Start({});
  EXPECT_EQ(m_process.Wait(20000), 0);
  // 50 frames prove that the records before the stored position were read again.
  EXPECT_NE(ProbeStreams(m_dir, m_output).find("h264,320,240,50"), std::string::npos);
  EXPECT_EQ(Progress("-pos-r"), std::filesystem::file_size(m_cache));

  // Once more, already past the end mark: it ends at its first idle turn and the finished
  // file stays as it was.
  const auto written = std::filesystem::last_write_time(m_output);
  Start({});
  EXPECT_EQ(m_process.Wait(5000), 0);
  EXPECT_NE(Console().find("eof\r\nok\r\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::last_write_time(m_output), written);
  EXPECT_NE(ProbeStreams(m_dir, m_output).find("h264,320,240,50"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_output + ".part"));
}

TEST(CRecFileTest, StreamHeaderShorterThan120BytesIsRefused) {
  ToolTestDir dir;
  CRecFile file;
  ASSERT_TRUE(file.Open(dir / "out.mp4"));
  const std::string header = StreamHeader(MUXCORE_VIDEO_H264, MUXCORE_AUDIO_AAC);
  // A refused header leaves the file usable: the same object takes the full 120 bytes in the next
  // call.
  EXPECT_FALSE(file.WriteFrame(reinterpret_cast<const uint8_t*>(header.data()), 60, kFrameStreamHeader, 0));
  EXPECT_TRUE(file.WriteFrame(reinterpret_cast<const uint8_t*>(header.data()), 120, kFrameStreamHeader, 0));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
