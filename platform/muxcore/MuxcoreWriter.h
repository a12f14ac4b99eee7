// One MP4 file being written through libavformat; the object behind a muxcore_writer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/muxcore/muxcore.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace muxcore {

class MuxcoreWriter {
 public:
  // The file is "<path>.part" until a good Close.
  static MuxcoreWriter* Open(const std::string& path);
  ~MuxcoreWriter();
  MuxcoreWriter(const MuxcoreWriter&) = delete;
  MuxcoreWriter& operator=(const MuxcoreWriter&) = delete;

  void SetNotify(void* user, muxcore_msg_notify notify);
  int InitVideo(uint32_t codec, uint32_t width, uint32_t height, uint32_t fps);
  int InitAudio(uint32_t codec, uint32_t sampleRate, uint32_t channels);
  int WriteVideo(const uint8_t* data, uint32_t length, uint64_t pts, bool keyFrame);
  int WriteAudio(const uint8_t* data, uint32_t length, uint64_t pts);
  // 0 when the container is complete under its final name.
  int Close();

 private:
  struct Track {
    uint32_t codec = 0;
    uint32_t param1 = 0;  // video: width; audio: sample rate
    uint32_t param2 = 0;  // video: height; audio: channels
    uint32_t param3 = 0;  // video: frame rate
    AVStream* stream = nullptr;
    int64_t lastDts = INT64_MIN;
  };

  MuxcoreWriter(std::string path, AVFormatContext* format);
  // Adds the declared streams and writes the container's head; the first key frame gives
  // the picture size when none was declared.
  bool Begin(const uint8_t* keyFrame, uint32_t length);
  bool AddVideoStream(const uint8_t* keyFrame, uint32_t length);
  bool AddAudioStream();
  int WritePacket(Track& track, const uint8_t* data, uint32_t length, uint64_t pts, bool keyFrame,
                  int64_t duration);
  // Frames came before any stream was declared: ask once for the input from its start.
  void AskForRewind();

  std::string m_path;
  AVFormatContext* m_format;
  Track m_video;
  Track m_audio;
  bool m_begun = false;
  bool m_failed = false;
  bool m_rewindAsked = false;
  int64_t m_basePts = -1;
  uint64_t m_packets = 0;
  void* m_user = nullptr;
  muxcore_msg_notify m_notify = nullptr;
};

}  // namespace muxcore
