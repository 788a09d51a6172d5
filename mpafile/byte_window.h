// A window of a source's bytes, refilled in large pieces so that the frame sync always sees far past
// the frame at hand (as it would with the whole stream in memory) and memory stays bounded.
#pragma once

#include <cstdint>
#include <span>
#include <memory>

#include "mpafile/source.h"

namespace mpafile {

class byte_window {
public:
    // Bytes the frame sync may look at past a frame start: its 5000-byte window, a frame and margin.
    static constexpr size_t LOOK_AHEAD = size_t{16} << 10;
    static constexpr size_t CAPACITY = size_t{64} << 10;

    // Reading starts at `begin` (where a stream stands) and stops at `end`.
    byte_window(source& src, uint64_t begin, uint64_t end)
        : src_(src), end_(end), buf_(new uint8_t[CAPACITY]), base_(begin) {}

    // The bytes from pos on: at least `want` of them (want <= CAPACITY / 2) unless the end comes
    // first. A source that cannot seek must be asked for positions in increasing order.
    int at(uint64_t pos, size_t want, std::span<const uint8_t>& out);
    uint64_t end() const { return end_; }
    // Bytes [pos, pos + n) if they are still held, else an empty span.
    std::span<const uint8_t> held(uint64_t pos, size_t n) const {
        if (pos < base_ || pos + n > base_ + len_) return {};
        return {buf_.get() + (pos - base_), n};
    }
    // The end of the source was reached (for streams, whose end is known only then).
    bool at_end(uint64_t pos) const { return eof_ && pos >= base_ + len_; }

private:
    source& src_;
    uint64_t end_;
    std::unique_ptr<uint8_t[]> buf_;  // not cleared: only bytes read are ever looked at
    uint64_t base_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
};

}  // namespace mpafile
