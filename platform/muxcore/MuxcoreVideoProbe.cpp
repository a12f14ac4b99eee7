/*
 * Runs one frame through libavcodec's parser without decoding it, and takes each side from the
 * parser or, failing that, from the codec context. Width and height are written only when both are
 * positive, so the caller's values survive a false return.
 */
#include "platform/muxcore/MuxcoreVideoProbe.h"

#include <vector>

namespace muxcore {

bool ProbeVideoSize(AVCodecID codec, const uint8_t* data, uint32_t length, int* width, int* height) {
  AVCodecParserContext* parser = av_parser_init(codec);
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  bool found = false;
  if (parser != nullptr && context != nullptr) {
    // The input is one whole frame, so the parser need not see the next one to find its end.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // The parser reads a little past the end of its input.
    std::vector<uint8_t> padded(data, data + length);
    padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* out = nullptr;
    int outLength = 0;
    av_parser_parse2(parser, context, &out, &outLength, padded.data(), static_cast<int>(length),
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    int w = parser->width > 0 ? parser->width : context->width;
    int h = parser->height > 0 ? parser->height : context->height;
    if (w > 0 && h > 0) {
      *width = w;
      *height = h;
      found = true;
    }
  }
  avcodec_free_context(&context);
  if (parser != nullptr) av_parser_close(parser);
  return found;
}

}  // namespace muxcore
