// The Xing/Info frame some encoders put first in a Layer III stream: a frame without audio whose
// main data area carries the stream's frame count and, in the LAME-style extension, the encoder
// delay and padding that gapless playback trims.
#pragma once

#include <cstdint>
#include <span>

namespace mpafile {

// Samples the Layer III decoder's hybrid and polyphase filter banks add in front of the signal.
inline constexpr int LAYER3_DECODER_DELAY = 529;

struct lame_tag {
    bool present = false;       // the frame is a Xing/Info frame
    bool has_frames = false;
    uint32_t frames = 0;        // audio frames after this one
    bool has_bytes = false;
    uint32_t bytes = 0;         // bytes of the stream as the encoder wrote it, this frame included
    bool has_delay = false;     // the encoder-delay/padding record was found and trusted
    int encoder_delay = 0;      // samples per channel the encoder added at the start
    int encoder_padding = 0;    // samples per channel it added at the end
};

// `frame` is one whole frame, header first. Only Layer III frames can be Xing/Info frames.
lame_tag parse_lame_tag(std::span<const uint8_t> frame);

}  // namespace mpafile
