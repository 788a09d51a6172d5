// Refilling the byte window: keep the bytes from the position asked for, read up to capacity.

#include "mpafile/byte_window.h"

#include <cstring>

namespace mpafile {

// Hands out every held byte from pos on, and touches the source only when pos lies outside the
// window or fewer than want bytes remain. The unread tail then slides to the front and reads
// append behind it until the buffer is full. A later call may therefore overwrite what an earlier
// span shows.
int byte_window::at(uint64_t pos, size_t want, std::span<const uint8_t>& out) {
    if (pos > end_) pos = end_;
    const uint64_t have_end = base_ + len_;
    if (pos < base_ || pos > have_end) {
        if (!src_.seekable()) return MPA_FILE_ERR_NOT_SEEKABLE;
        base_ = pos;
        len_ = 0;
        eof_ = false;
    } else if (have_end - pos < want && !eof_ && have_end < end_) {
        const size_t keep = static_cast<size_t>(have_end - pos);
        std::memmove(buf_.get(), buf_.get() + (pos - base_), keep);
        base_ = pos;
        len_ = keep;
    }
    const bool refill = base_ + len_ - pos < want;
    while (refill && len_ < CAPACITY && base_ + len_ < end_ && !eof_) {
        size_t n = CAPACITY - len_;
        if (n > end_ - (base_ + len_)) n = static_cast<size_t>(end_ - (base_ + len_));
        size_t got = 0;
        int rc = src_.read_at(base_ + len_, buf_.get() + len_, n, got);
        if (rc != MPA_FILE_OK) return rc;
        // An empty read pins end_ to the position reached, so later requests are clamped there.
        if (got == 0) {
            eof_ = true;
            end_ = base_ + len_;
        }
        len_ += got;
    }
    if (base_ + len_ >= end_) eof_ = true;
    out = std::span<const uint8_t>(buf_.get() + (pos - base_), static_cast<size_t>(base_ + len_ - pos));
    return MPA_FILE_OK;
}

}  // namespace mpafile
