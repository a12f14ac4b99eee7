/*
 * Builds a whole playback in memory from local H.264 and AAC files. ReadPackets splits each file
 * into packets with libavformat; LoadSimRecPlayback then fills the stream header, picks the frames
 * of the requested window and merges video and audio by time. Frame times come from a frame's
 * position and the frame or sample rate, not from packet timestamps.
 */
#include "testbed/simrec/SimRecMedia.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Stream header values at the offsets that the converter reads.
constexpr uint32_t kHeaderSize = 120;
constexpr uint32_t kVideoFps = 32, kAudioCodec = 36, kAudioSampleRate = 40, kAudioChannels = 44,
                   kAudioBits = 48, kVideoCodec = 56;
constexpr uint32_t kCodecH264 = 1, kCodecAac = 1;
constexpr uint32_t kFrameVideoKey = 0x63643000, kFrameVideo = 0x63643100, kFrameAudio = 0x63643200;

// Writes in the machine's own byte order. The header must already have its full size, because
// nothing is extended here.
void PutU32(std::string* header, uint32_t offset, uint32_t value) { memcpy(header->data() + offset, &value, 4); }

struct Packets {
  std::vector<std::pair<std::string, bool>> frames;  // data, key
  int sampleRate = 0, channels = 0;
};

// Reads every packet of the file and takes the audio values from its first stream. False when the
// file cannot be opened or holds no packets.
bool ReadPackets(const std::string& path, const char* format, Packets* out) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), av_find_input_format(format), nullptr) < 0) return false;
  // When no stream information is found the sample rate stays 0, and the caller then adds no audio
  // frames.
  if (avformat_find_stream_info(input, nullptr) >= 0 && input->nb_streams > 0) {
    out->sampleRate = input->streams[0]->codecpar->sample_rate;
    out->channels = input->streams[0]->codecpar->ch_layout.nb_channels;
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    // The bytes are copied because av_packet_unref gives up the packet's buffer.
    out->frames.emplace_back(std::string(reinterpret_cast<char*>(packet->data), packet->size),
                             (packet->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return !out->frames.empty();
}

}  // namespace

bool LoadSimRecPlayback(const SimRecFile& file, uint64_t startMs, uint64_t endMs, SimRecPlayback* playback) {
  Packets video, audio;
  if (file.videoPath.empty() || !ReadPackets(file.videoPath, "h264", &video)) return false;
  if (!file.audioPath.empty() && !ReadPackets(file.audioPath, "aac", &audio)) return false;
  // Multiplying endMs must not overflow, so a caller that wants everything passes at most
  // UINT64_MAX / 1000.
  const uint64_t startUs = startMs * 1000, endUs = endMs * 1000;
  const uint64_t recordingUs = static_cast<uint64_t>(file.endSecond - file.beginSecond) * 1000000;

  playback->header.assign(kHeaderSize, '\0');
  PutU32(&playback->header, kVideoFps, static_cast<uint32_t>(file.fps));
  PutU32(&playback->header, kVideoCodec, kCodecH264);
  if (!audio.frames.empty()) {
    PutU32(&playback->header, kAudioCodec, kCodecAac);
    PutU32(&playback->header, kAudioSampleRate, static_cast<uint32_t>(audio.sampleRate));
    PutU32(&playback->header, kAudioChannels, static_cast<uint32_t>(audio.channels));
    PutU32(&playback->header, kAudioBits, 16);
  }

  // Video from the last key frame at or before the start, so that the first frame decodes.
  size_t first = 0;
  for (size_t i = 0; i < video.frames.size(); ++i) {
    // At 25 fps frame 30 lies at 1.2 s. With key frames 0, 25 and 50, a start of 1900 ms begins at
    // frame 25, while 2000 ms begins at frame 50, because a key frame exactly at the start counts.
    if (static_cast<uint64_t>(i) * 1000000 / file.fps > startUs) break;
    if (video.frames[i].second) first = i;
  }
  std::vector<SimRecFrame> frames;
  for (size_t i = first; i < video.frames.size(); ++i) {
    const uint64_t t = static_cast<uint64_t>(i) * 1000000 / file.fps;
    // The end is excluded, and the recording's configured length limits the frames even when the
    // fixture is longer.
    if (t >= endUs || t >= recordingUs) break;
    frames.push_back({video.frames[i].second ? kFrameVideoKey : kFrameVideo, t, std::move(video.frames[i].first)});
  }
  // Audio starts with the first video frame, which can lie before the requested start, so the
  // lead-in from the key frame has sound too.
  const uint64_t videoStartUs = frames.empty() ? startUs : frames.front().offsetUs;
  for (size_t j = 0; j < audio.frames.size() && audio.sampleRate > 0; ++j) {
    // An AAC frame is taken as 1024 samples: at 48000 Hz the second one starts at 21333
    // microseconds. The loop condition keeps a zero rate away from this division.
    const uint64_t t = static_cast<uint64_t>(j) * 1024 * 1000000 / static_cast<uint64_t>(audio.sampleRate);
    if (t < videoStartUs) continue;
    if (t >= endUs || t >= recordingUs) break;
    frames.push_back({kFrameAudio, t, std::move(audio.frames[j].first)});
  }
  // The stable sort keeps video ahead of audio at equal times, since video was added first.
  std::stable_sort(frames.begin(), frames.end(),
                   [](const SimRecFrame& a, const SimRecFrame& b) { return a.offsetUs < b.offsetUs; });
  playback->frames = std::move(frames);
  return true;
}
