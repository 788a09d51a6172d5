// The progress line mpadec shows on a terminal while it decodes.
#pragma once

#include <optional>
#include <string>

namespace mpadec {

// "12:34.5 decoded, 42%, 1630x realtime, 0:03 left": audio time decoded so far, the part of the
// input read (when its size is known), audio seconds per second of running time, and the running
// time still needed at that speed (when the part read is known).
std::string progress_line(double audio_seconds, double wall_seconds, std::optional<double> fraction_read);

}  // namespace mpadec
