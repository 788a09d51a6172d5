// qv_dec_mpa.hpp: header-only C++20 wrapper of the C interface in qv_dec_mpa.h.
// Move-only owners of a decoder handle (decode mode) and of a scanner handle (scan mode); no
// exceptions are thrown, so it also serves hosts built without them.
#ifndef QV_DEC_MPA_HPP
#define QV_DEC_MPA_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "qv_dec_mpa.h"

namespace qv_dec_mpa {

// A push takes at most this many bytes; the caller pushes the rest again from the returned position.
inline constexpr std::size_t max_push = 0xFFFFFFFFu;
// The largest frame's PCM: 1152 samples per channel, two channels, 16 bits.
inline constexpr std::size_t max_frame_samples = 2304;

struct feed_result {
    std::size_t consumed = 0;          // bytes of the pushed span used up; push again from here
    std::span<const int16_t> pcm;      // the decoded frame's interleaved PCM; valid until the next feed
    bool frame_ready = false;          // a frame was decoded by this push
};

// Decode mode. Every push decodes at most one frame; its whole PCM is returned by the same push.
class decoder {
public:
    decoder() noexcept : s_(new (std::nothrow) state) {
        if (!s_) return;
        s_->handle = open_MPEGin_Audio_stream();
        if (s_->handle == nullptr) {
            s_.reset();
            return;
        }
        stream_init_record init{};
        init.stats = &s_->stats;
        call(CTRL_INIT, &init, sizeof init);
        s_->out.buffer = s_->pcm;
        s_->out.count = 0;
        call(CTRL_SET_OUTPUT, &s_->out, sizeof s_->out);
    }
    ~decoder() { close(); }
    decoder(decoder&& other) noexcept = default;
    decoder& operator=(decoder&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;

    // False when the handle could not be created, and after being moved from.
    explicit operator bool() const noexcept { return s_ != nullptr; }

    feed_result feed(std::span<const uint8_t> data) noexcept {
        feed_result r;
        if (!s_) return r;
        // The buffer holds a whole frame's PCM, so nothing is ever left pending in the handle.
        s_->out.count = sizeof s_->pcm;
        std::size_t n = data.size() < max_push ? data.size() : max_push;
        r.consumed = static_cast<std::size_t>(
            s_->handle->feed(s_->handle, data.data(), static_cast<uint32_t>(n)));
        r.frame_ready = (call(CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        std::size_t written = static_cast<std::size_t>(s_->out.count & 0xFFFFFFFFu);
        if (written > sizeof s_->pcm) written = sizeof s_->pcm;
        r.pcm = std::span<const int16_t>(s_->pcm, written / sizeof(int16_t));
        return r;
    }

    // Format of the last frame found (decoded or not); null without a handle.
    const audio_format_info* format() const noexcept {
        const audio_format_info* f = nullptr;
        if (s_ && call(CTRL_GET_FORMAT, &f, sizeof f) != 0) f = nullptr;
        return f;
    }

    // Statistics since creation; all zero without a handle.
    const decode_stats& stats() const noexcept {
        static constexpr decode_stats none{};
        return s_ ? s_->stats : none;
    }

    MPEGin_Audio_stream* native() const noexcept { return s_ ? s_->handle : nullptr; }

private:
    // The handle keeps pointers to the statistics block and the output descriptor, so they live
    // beside it on the heap and stay put when the decoder object moves.
    struct state {
        MPEGin_Audio_stream* handle = nullptr;
        pcm_output_desc out{};
        decode_stats stats{};
        int16_t pcm[max_frame_samples] = {};
    };

    int64_t call(uint32_t code, void* arg, uint32_t length) const noexcept {
        return s_->handle->control(s_->handle, 0, code, arg, length);
    }
    void close() noexcept {
        if (s_) s_->handle->destroy(s_->handle);
        s_.reset();
    }

    std::unique_ptr<state> s_;
};

struct scan_result {
    std::size_t consumed = 0;       // bytes used up; push again from here
    bool found = false;             // a frame header was found
    std::size_t header_offset = 0;  // where it starts in the pushed span (when found)
};

// Scan mode: finds frame headers without decoding. To walk a stream frame by frame, continue from
// header_offset + format()->frame_length after each header found.
class scanner {
public:
    scanner() noexcept : handle_(open_MPEGin_Audio_stream()) {
        if (handle_ != nullptr) handle_->control(handle_, 0, CTRL_SCAN_MODE, nullptr, 0);
    }
    ~scanner() {
        if (handle_ != nullptr) handle_->destroy(handle_);
    }
    scanner(scanner&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    scanner& operator=(scanner&& other) noexcept {
        if (this != &other) {
            if (handle_ != nullptr) handle_->destroy(handle_);
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    scanner(const scanner&) = delete;
    scanner& operator=(const scanner&) = delete;

    explicit operator bool() const noexcept { return handle_ != nullptr; }

    scan_result find(std::span<const uint8_t> data) noexcept {
        scan_result r;
        if (handle_ == nullptr) return r;
        std::size_t n = data.size() < max_push ? data.size() : max_push;
        r.consumed = static_cast<std::size_t>(handle_->feed(handle_, data.data(), static_cast<uint32_t>(n)));
        r.found = (handle_->control(handle_, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        // A found header ends the call four bytes into it.
        if (r.found) r.header_offset = r.consumed - 4;
        return r;
    }

    // Format of the last header found; null without a handle.
    const audio_format_info* format() const noexcept {
        const audio_format_info* f = nullptr;
        if (handle_ == nullptr || handle_->control(handle_, 0, CTRL_GET_FORMAT, &f, sizeof f) != 0) return nullptr;
        return f;
    }

    MPEGin_Audio_stream* native() const noexcept { return handle_; }

private:
    MPEGin_Audio_stream* handle_;
};

}  // namespace qv_dec_mpa

#endif  // QV_DEC_MPA_HPP
