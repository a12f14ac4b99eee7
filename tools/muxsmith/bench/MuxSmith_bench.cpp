// MuxSmith turning a 10-minute frame cache (H.264 and AAC) into an MP4, beside ffmpeg
// remuxing the same two streams into an MP4 with "-c copy". Both are whole processes
// started per iteration, so the numbers compare like with like.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "foundation/CFrameCacheFile.h"
#include "platform/muxcore/tests/support/MediaFixture.h"
#include "tools/muxsmith/CRecFile.h"

namespace {

constexpr int kFps = 25;
constexpr int kSeconds = 600;
constexpr uint64_t kStart = 1700000000000000ULL;  // microseconds since 1970
constexpr uint32_t kSampleRate = 44100;

// The input both benchmarks share. ok is true only when both streams were made and the cache was
// written; the benchmarks test it before they use the paths.
struct Media {
  ToolTestDir dir;
  std::string video, audio, cache, config, output;
  uint64_t lastPts = 0;
  uint64_t bytes = 0;
  bool ok = false;

  Media() {
    video = dir / "v.h264";
    audio = dir / "a.aac";
    cache = dir / "range.mp4.cache";
    config = dir / "FileList_D1_20240105.ini";
    output = dir / "range.mp4";
    // The order matters: WriteCache reads back the two stream files that the calls before it
    // produce.
    ok = MakeVideoStream(dir, "libx264", kFps * kSeconds, video, {"-preset", "ultrafast"}) &&
         MakeAacStream(dir, kSeconds, audio) && WriteCache();
  }

  static void Put(std::string& out, uint32_t kind, uint64_t pts, const std::string& payload) {
    // The header is appended as its raw bytes, directly followed by the payload whose length it
    // carries.
    const FrameRecordHeader header{kind, static_cast<uint32_t>(payload.size()), pts};
    out.append(reinterpret_cast<const char*>(&header), sizeof header);
    out += payload;
  }

  // The records as a partial download caches them: stream header, then frames in time order.
  bool WriteCache() {
    const std::vector<MediaFrame> v = ReadFrames(video, "h264");
    const std::vector<MediaFrame> a = ReadFrames(audio, "aac");
    if (v.empty() || a.empty()) return false;
    // Zero-filled to the full 120 bytes, as InitHeader rejects anything shorter; the setter below
    // fills in the fields the converter reads.
    std::string header(StreamHeaderLayout::kSize, '\0');
    auto set = [&](uint32_t offset, uint32_t value) { memcpy(header.data() + offset, &value, 4); };
    set(StreamHeaderLayout::kVideoCodec, MUXCORE_VIDEO_H264);
    set(StreamHeaderLayout::kVideoFps, kFps);
    set(StreamHeaderLayout::kAudioCodec, MUXCORE_AUDIO_AAC);
    set(StreamHeaderLayout::kAudioSampleRate, kSampleRate);
    set(StreamHeaderLayout::kAudioChannels, 1);
    set(StreamHeaderLayout::kAudioBitsPerSample, 16);
    std::string out;
    Put(out, kFrameStreamHeader, kStart, header);
    size_t j = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      const uint64_t pts = kStart + i * 1000000 / kFps;
      // An AAC frame holds 1024 samples, about 23219 microseconds at 44100 Hz, against 40000 for a
      // video frame. So audio 0 goes before video 0, audio 1 (23219) before video 1 (40000), and
      // audio 2 and 3 (46439, 69659) before video 2 (80000). Audio later than the last video frame
      // is left out.
      for (; j < a.size() && kStart + j * 1024 * 1000000ULL / kSampleRate <= pts; ++j) {
        Put(out, kFrameAudio, kStart + j * 1024 * 1000000ULL / kSampleRate, a[j].data);
      }
      Put(out, v[i].key ? kFrameVideoKey : kFrameVideo, pts, v[i].data);
      // The last record is thus a video frame with the highest time, and MuxSmith meets the end
      // mark only after reading everything.
      lastPts = pts;
    }
    bytes = out.size();
    WriteWholeFile(cache, out);
    return true;
  }
};

// Built at the first call, which comes before a timing loop, so making the media is not measured;
// later calls reuse it.
Media& TheMedia() {
  static Media media;
  return media;
}

int Run(const std::string& program, const std::vector<std::string>& args, const std::string& console) {
  ToolProcess process;
  // Not zero, so callers treat a program that did not start like one that failed.
  if (!process.Start(program, args, console)) return -1000;
  return process.Wait(300000);
}

void BM_MuxSmith(benchmark::State& state) {
  Media& m = TheMedia();
  if (!m.ok) return state.SkipWithError("no media");
  // Rewriting the progress file drops the read position MuxSmith saved there. With it, the next
  // run would seek to the end of the cache and finish without copying a frame. This rewrite and
  // the removal below are part of the measured time.
  for (auto _ : state) {
    // A fresh conversion: the end mark known, nothing converted yet.
    WriteWholeFile(m.config, "[FILELIST]\r\nrange.mp4.cache-pts-e=" + std::to_string(m.lastPts) + "\r\n");
    // With the old output gone, the existence test below shows that this run made the file.
    std::filesystem::remove(m.output);
    if (Run(ToolProcess::BuiltProgram("tools/muxsmith/MuxSmith"), {m.cache, m.config, m.output}, m.dir / "mux.txt") != 0 ||
        !std::filesystem::exists(m.output)) {
      return state.SkipWithError("MuxSmith failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
}
// The work happens in a child process, so wall time is measured; this process's own CPU time would
// miss it.
BENCHMARK(BM_MuxSmith)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCopy(benchmark::State& state) {
  Media& m = TheMedia();
  if (!m.ok) return state.SkipWithError("no media");
  const std::string output = m.dir / "copy.mp4";
  for (auto _ : state) {
    // A raw H.264 stream carries no container timestamps, so the frame rate is given; -y lets each
    // iteration replace the last copy.
    if (Run("/usr/bin/ffmpeg",
            {"-v", "error", "-y", "-framerate", std::to_string(kFps), "-i", m.video, "-i", m.audio, "-map", "0:v",
             "-map", "1:a", "-c", "copy", output},
            m.dir / "ffmpeg.txt") != 0) {
      return state.SkipWithError("ffmpeg failed");
    }
  }
  // Uses the cache size, not that of ffmpeg's own inputs, so both rates rest on the same byte
  // count.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
}
BENCHMARK(BM_FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
