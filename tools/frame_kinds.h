// Frames of the kinds the library does not decode by design (the 8, 11.025 and 12 kHz extension,
// free-format streams), recognised so that a file made of them is reported as such rather than
// as holding no MPEG audio at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mpadec {

enum class unsupported_kind { none, mpeg25, free_format };

// How much of the start of a stream find_unsupported_frames looks at.
constexpr size_t UNSUPPORTED_SCAN_BYTES = size_t{64} << 10;

// What `bytes` (the start of a stream; its first UNSUPPORTED_SCAN_BYTES are looked at) consists of, when it holds at least two consecutive frames
// of an unsupported kind and more of those than of one kind alone: each frame is confirmed by the
// next one's header where its length (MPEG 2.5) or the repeated header (free format) says.
unsupported_kind find_unsupported_frames(std::span<const uint8_t> bytes);

// The message for the kind, e.g. "MPEG 2.5 is not supported".
const char* unsupported_message(unsupported_kind kind);

}  // namespace mpadec
