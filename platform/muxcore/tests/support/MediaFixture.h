// H.264, H.265 and AAC frames made by the ffmpeg command at test time, and ffprobe's view of
// a container the helpers wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/muxcore/tests/support/ToolProcess.h"
#include "platform/muxcore/tests/support/ToolTestDir.h"

struct MediaFrame {
  std::string data;
  bool key = false;
};

// Runs a command (no shell) and returns its console output; empty when it failed.
inline std::string RunCommand(const std::string& program, const std::vector<std::string>& args,
                              const std::string& outputFile) {
  ToolProcess process;
  if (!process.Start(program, args, outputFile)) return std::string();
  if (process.Wait(60000) != 0) return std::string();
  return ReadWholeFile(outputFile);
}

// A test picture of `frames` frames at 25 per second, a key frame every 25 with its
// parameter sets, as a raw byte stream; encoder "libx264" or "libx265".
// `extra` arguments go before the output (such as a noise filter for larger frames).
inline bool MakeVideoStream(const ToolTestDir& dir, const std::string& encoder, int frames,
                            const std::string& path, const std::vector<std::string>& extra = {}) {
  const bool hevc = encoder == "libx265";
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=25", "-frames:v", std::to_string(frames),
                                   "-pix_fmt", "yuv420p", "-c:v", encoder, "-bf", "0", "-g", "25"};
  if (hevc) {
    args.insert(args.end(), {"-x265-params", "repeat-headers=1:log-level=error", "-f", "hevc"});
  } else {
    args.insert(args.end(), {"-x264-params", "repeat-headers=1", "-f", "h264"});
  }
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  RunCommand("/usr/bin/ffmpeg", args, dir / "ffmpeg.txt");
  return ReadWholeFile(path).size() > 0;
}

// A 440 Hz tone of the given seconds as AAC-LC in ADTS frames, 44100 Hz mono.
inline bool MakeAacStream(const ToolTestDir& dir, double seconds, const std::string& path) {
  RunCommand("/usr/bin/ffmpeg",
             {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-ac", "1",
              "-c:a", "aac", "-f", "adts", path},
             dir / "ffmpeg.txt");
  return ReadWholeFile(path).size() > 0;
}

// The frames of a raw stream as the demuxer of the format splits them.
inline std::vector<MediaFrame> ReadFrames(const std::string& path, const char* format) {
  std::vector<MediaFrame> frames;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), av_find_input_format(format), nullptr) < 0) return frames;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    frames.push_back({std::string(reinterpret_cast<char*>(packet->data), packet->size),
                      (packet->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return frames;
}

// One line per stream: "codec_name,width,height,packets" (audio: "aac,,,packets"); empty
// when ffprobe cannot read the file.
inline std::string ProbeStreams(const ToolTestDir& dir, const std::string& path) {
  return RunCommand("/usr/bin/ffprobe",
                    {"-v", "error", "-count_packets", "-show_entries",
                     "stream=codec_name,width,height,nb_read_packets", "-of", "csv=p=0", path},
                    dir / "ffprobe.txt");
}

// The container's duration in seconds, as ffprobe reports it; negative when unknown.
inline double ProbeDuration(const ToolTestDir& dir, const std::string& path) {
  std::string text = RunCommand("/usr/bin/ffprobe",
                                {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
                                dir / "ffprobe.txt");
  return text.empty() ? -1.0 : std::stod(text);
}

// What the ffmpeg decoder complains about while decoding the whole file; empty when it
// decodes cleanly.
inline std::string DecodeErrors(const ToolTestDir& dir, const std::string& path) {
  ToolProcess process;
  if (!process.Start("/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"}, dir / "decode.txt")) {
    return "not started";
  }
  const int code = process.Wait(60000);
  const std::string text = ReadWholeFile(dir / "decode.txt");
  return code == 0 ? text : "exit " + std::to_string(code) + ": " + text;
}
