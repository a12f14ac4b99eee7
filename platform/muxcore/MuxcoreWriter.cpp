/*
 * Writes H.264 or H.265 video and AAC audio through libavformat into a part file that Close
 * renames. The Init methods only record stream parameters; Begin adds the streams and writes the
 * container head on the first usable frame, a key frame if video was declared, and the set of
 * streams is fixed from then on. Both write methods end in WritePacket, which puts the two tracks
 * on one shared zero time. Close must run before deletion for the file to be kept.
 */
#include "platform/muxcore/MuxcoreWriter.h"

#include <cstdio>
#include <cstring>

#include "platform/muxcore/MuxcoreAac.h"
#include "platform/muxcore/MuxcoreVideoProbe.h"

namespace muxcore {

namespace {

constexpr AVRational kMicroseconds = {1, 1000000};
constexpr AVRational kVideoTimeBase = {1, 90000};
constexpr uint32_t kDefaultFps = 25;
constexpr int64_t kAacFrameSamples = 1024;

std::string PartPath(const std::string& path) { return path + ".part"; }

AVCodecID VideoCodecId(uint32_t codec) {
  switch (codec) {
    case MUXCORE_VIDEO_H264: return AV_CODEC_ID_H264;
    case MUXCORE_VIDEO_H265: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_NONE;
  }
}

}  // namespace

MuxcoreWriter* MuxcoreWriter::Open(const std::string& path) {
  av_log_set_level(AV_LOG_ERROR);
  const std::string part = PartPath(path);
  AVFormatContext* format = nullptr;
  // The format is named outright because the ".part" suffix would tell libavformat nothing.
  if (avformat_alloc_output_context2(&format, nullptr, "mp4", part.c_str()) < 0) return nullptr;
  if (avio_open(&format->pb, part.c_str(), AVIO_FLAG_WRITE) < 0) {
    avformat_free_context(format);
    return nullptr;
  }
  return new MuxcoreWriter(path, format);
}

MuxcoreWriter::MuxcoreWriter(std::string path, AVFormatContext* format)
    : m_path(std::move(path)), m_format(format) {}

MuxcoreWriter::~MuxcoreWriter() {
  // Close sets m_format to null, so this cleanup runs only for a writer that was never closed.
  if (m_format != nullptr) {
    avio_closep(&m_format->pb);
    avformat_free_context(m_format);
    std::remove(PartPath(m_path).c_str());
  }
}

void MuxcoreWriter::SetNotify(void* user, muxcore_msg_notify notify) {
  m_user = user;
  m_notify = notify;
}

int MuxcoreWriter::InitVideo(uint32_t codec, uint32_t width, uint32_t height, uint32_t fps) {
  if (VideoCodecId(codec) == AV_CODEC_ID_NONE) return -1;
  // A nonzero codec marks the track as declared; the other parameters may rightly be 0.
  if (m_video.codec != 0) {
    // A repeated stream header of the same stream; the container cannot change streams.
    const bool same = m_video.codec == codec && m_video.param1 == width && m_video.param2 == height &&
                      m_video.param3 == fps;
    return same ? 0 : -1;
  }
  if (m_begun) return -1;
  m_video.codec = codec;
  m_video.param1 = width;
  m_video.param2 = height;
  m_video.param3 = fps;
  return 0;
}

int MuxcoreWriter::InitAudio(uint32_t codec, uint32_t sampleRate, uint32_t channels) {
  if (codec != MUXCORE_AUDIO_AAC || sampleRate == 0 || channels == 0 || channels > 7) return -1;
  if (m_audio.codec != 0) return m_audio.param1 == sampleRate && m_audio.param2 == channels ? 0 : -1;
  if (m_begun) return -1;
  m_audio.codec = codec;
  m_audio.param1 = sampleRate;
  m_audio.param2 = channels;
  return 0;
}

void MuxcoreWriter::AskForRewind() {
  if (m_rewindAsked || m_packets > 0) return;
  // Set before the callback runs, so frames written from within it do not ask again.
  m_rewindAsked = true;
  if (m_notify != nullptr) m_notify(m_user, MUXCORE_MSG_REWIND, 0, 0);
}

bool MuxcoreWriter::AddVideoStream(const uint8_t* keyFrame, uint32_t length) {
  AVStream* stream = avformat_new_stream(m_format, nullptr);
  if (stream == nullptr) return false;
  const AVCodecID id = VideoCodecId(m_video.codec);
  int width = static_cast<int>(m_video.param1);
  int height = static_cast<int>(m_video.param2);
  // If either side is missing, the probe replaces both; if it finds nothing, the size is left at 0
  // by 0.
  if ((width == 0 || height == 0) && !ProbeVideoSize(id, keyFrame, length, &width, &height)) {
    width = height = 0;
  }
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = id;
  stream->codecpar->width = width;
  stream->codecpar->height = height;
  const int fps = static_cast<int>(m_video.param3 != 0 ? m_video.param3 : kDefaultFps);
  stream->avg_frame_rate = AVRational{fps, 1};
  stream->time_base = kVideoTimeBase;
  // The parameter sets come from the first key frame, which the MP4 writer takes as they are.
  m_video.stream = stream;
  return true;
}

bool MuxcoreWriter::AddAudioStream() {
  AVStream* stream = avformat_new_stream(m_format, nullptr);
  if (stream == nullptr) return false;
  const std::vector<uint8_t> config = MakeAacConfig(m_audio.param1, m_audio.param2);
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->sample_rate = static_cast<int>(m_audio.param1);
  av_channel_layout_default(&par->ch_layout, static_cast<int>(m_audio.param2));
  par->frame_size = kAacFrameSamples;
  // libavformat frees extradata with the stream, so it must come from the av_malloc family, with
  // zeroed padding for readers that run past its end.
  par->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return false;
  memcpy(par->extradata, config.data(), config.size());
  par->extradata_size = static_cast<int>(config.size());
  stream->time_base = AVRational{1, static_cast<int>(m_audio.param1)};
  m_audio.stream = stream;
  return true;
}

bool MuxcoreWriter::Begin(const uint8_t* keyFrame, uint32_t length) {
  if (m_video.codec != 0 && !AddVideoStream(keyFrame, length)) return false;
  if (m_audio.codec != 0 && !AddAudioStream()) return false;
  // libavformat may change a stream's time base here, so WritePacket reads it from the stream
  // afterwards.
  if (avformat_write_header(m_format, nullptr) < 0) return false;
  m_begun = true;
  return true;
}

int MuxcoreWriter::WriteVideo(const uint8_t* data, uint32_t length, uint64_t pts, bool keyFrame) {
  if (m_failed || data == nullptr || length == 0) return -1;
  if (m_video.codec == 0) {
    if (m_audio.codec == 0) AskForRewind();
    return -1;
  }
  if (!m_begun) {
    if (!keyFrame) return -1;
    if (!Begin(data, length)) {
      // The streams may be half added by now, so later writes are refused and Close reports
      // failure.
      m_failed = true;
      return -1;
    }
  }
  return WritePacket(m_video, data, length, pts, keyFrame, 0);
}

int MuxcoreWriter::WriteAudio(const uint8_t* data, uint32_t length, uint64_t pts) {
  if (m_failed || data == nullptr || length == 0) return -1;
  if (m_audio.codec == 0) {
    if (m_video.codec == 0) AskForRewind();
    return -1;
  }
  if (!m_begun) {
    // With video the container begins at its first key frame.
    if (m_video.codec != 0 || !Begin(nullptr, 0)) return -1;
  }
  // The sample entry already holds the AAC configuration, so only the raw frame is stored; a
  // header with nothing behind it is refused.
  const uint32_t header = AdtsHeaderLength(data, length);
  if (header == length) return -1;
  return WritePacket(m_audio, data + header, length - header, pts, true, kAacFrameSamples);
}

int MuxcoreWriter::WritePacket(Track& track, const uint8_t* data, uint32_t length, uint64_t pts,
                               bool keyFrame, int64_t duration) {
  // Frame times come from the recorder: one that cannot be rebased onto the first frame's
  // time in signed 64 bits, or whose timestamp would not fit, is a bad frame.
  if (pts > static_cast<uint64_t>(INT64_MAX)) return -1;
  // The first accepted time on either track is the zero of both, which keeps sound and picture
  // aligned; earlier times are clamped to 0. With base 1, a video time of 40001 gives 40000
  // microseconds, or 3600 ticks of 1/90000 second.
  if (m_basePts < 0) m_basePts = static_cast<int64_t>(pts);
  const int64_t at = static_cast<int64_t>(pts) > m_basePts ? static_cast<int64_t>(pts) - m_basePts : 0;
  int64_t dts = av_rescale_q(at, kMicroseconds, track.stream->time_base);
  if (dts < 0) return -1;
  // The container needs rising timestamps per stream.
  if (track.lastDts != INT64_MIN && dts <= track.lastDts) {
    // At the top of the range there is no next tick, and adding 1 would overflow. Otherwise a
    // second 3600 becomes 3601.
    if (track.lastDts == INT64_MAX) return -1;
    dts = track.lastDts + 1;
  }
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr || av_new_packet(packet, static_cast<int>(length)) < 0) {
    av_packet_free(&packet);
    return -1;
  }
  memcpy(packet->data, data, length);
  packet->stream_index = track.stream->index;
  packet->pts = packet->dts = dts;
  packet->duration = duration;
  if (keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
  // libavformat takes over the packet's data and interleaves the streams by dts; the free below
  // releases just the emptied packet.
  const int result = av_interleaved_write_frame(m_format, packet);
  av_packet_free(&packet);
  if (result < 0) return -1;
  // Advanced only after success, so a refused frame uses up no timestamp.
  track.lastDts = dts;
  ++m_packets;
  return 0;
}

int MuxcoreWriter::Close() {
  bool good = m_begun && !m_failed && m_packets > 0;
  // libavformat allows a trailer only after a header, so a container that never began skips it.
  if (m_begun && av_write_trailer(m_format) < 0) good = false;
  // Closing flushes buffered bytes, so a write error may show only here; the rename has to wait
  // for it.
  if (avio_closep(&m_format->pb) < 0) good = false;
  avformat_free_context(m_format);
  m_format = nullptr;
  const std::string part = PartPath(m_path);
  if (good && std::rename(part.c_str(), m_path.c_str()) == 0) return 0;
  std::remove(part.c_str());
  return -1;
}

}  // namespace muxcore
