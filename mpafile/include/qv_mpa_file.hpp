// qv_mpa_file.hpp: header-only C++20 classes over the C interface of libqv_mpa_file.
//
//     auto f = qv_mpa_file::file::open("song.mp3");
//     if (!f) throw ...;                      // f.error() tells why
//     std::vector<int16_t> buf(4608);
//     while (auto block = f->read(buf)) { consume(block.pcm, block.format); }
#ifndef QV_MPA_FILE_HPP
#define QV_MPA_FILE_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_mpa_file.h"

namespace qv_mpa_file {

// What read() gives: the samples written (empty at the end), their format, and the result code
// (MPA_FILE_OK, MPA_FILE_FORMAT_CHANGED with no samples, or an error).
struct block {
    std::span<const int16_t> pcm;
    size_t samples = 0;
    mpa_file_format format{};
    int result = MPA_FILE_OK;
    // True while there is something to handle: samples or a format change.
    explicit operator bool() const noexcept { return samples > 0 || result == MPA_FILE_FORMAT_CHANGED; }
};

class file {
public:
    // An open file, or an empty optional with the reason in *error (when given).
    static std::optional<file> open(const char* path, uint32_t flags = 0, int* error = nullptr) noexcept {
        mpa_file* f = nullptr;
        const int rc = mpa_file_open_path(path, flags, &f);
        return wrap(rc, f, error);
    }
    static std::optional<file> open_memory(std::span<const uint8_t> data, uint32_t flags = 0, int* error = nullptr) noexcept {
        mpa_file* f = nullptr;
        const int rc = mpa_file_open_memory(data.data(), data.size(), flags, &f);
        return wrap(rc, f, error);
    }
    static std::optional<file> open_io(const mpa_file_io& io, void* user, uint32_t flags = 0, int* error = nullptr) noexcept {
        mpa_file* f = nullptr;
        const int rc = mpa_file_open_io(&io, user, flags, &f);
        return wrap(rc, f, error);
    }

    file(file&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    file& operator=(file&& o) noexcept {
        if (this != &o) {
            mpa_file_close(f_);
            f_ = std::exchange(o.f_, nullptr);
        }
        return *this;
    }
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    ~file() { mpa_file_close(f_); }

    mpa_file* native() const noexcept { return f_; }

    // Stream information (builds the frame index of a seekable source); result code in *error.
    mpa_file_info info(int* error = nullptr) const noexcept {
        mpa_file_info i{};
        i.struct_size = sizeof i;
        const int rc = mpa_file_get_info(f_, &i);
        if (error != nullptr) *error = rc;
        return i;
    }

    block read(std::span<int16_t> buffer) noexcept {
        block b;
        b.result = mpa_file_read(f_, buffer.data(), buffer.size(), &b.samples, &b.format);
        b.pcm = buffer.first(b.samples * (b.format.channels ? b.format.channels : 1));
        if (b.result != MPA_FILE_OK) b.pcm = {};
        return b;
    }
    int seek(uint64_t sample) noexcept { return mpa_file_seek(f_, sample); }
    uint64_t tell() const noexcept { return mpa_file_tell(f_); }

    std::optional<std::string_view> text(int field) const noexcept {
        const char* t = mpa_file_text(f_, field);
        return t ? std::optional<std::string_view>(t) : std::nullopt;
    }
    std::vector<mpa_file_tag> tags() const {
        std::vector<mpa_file_tag> v(mpa_file_tag_count(f_));
        for (size_t i = 0; i < v.size(); ++i) mpa_file_tag_at(f_, i, &v[i]);
        return v;
    }
    std::vector<mpa_file_picture> pictures() const {
        std::vector<mpa_file_picture> v(mpa_file_picture_count(f_));
        for (size_t i = 0; i < v.size(); ++i) mpa_file_picture_at(f_, i, &v[i]);
        return v;
    }

    // Decodes [first, first + count) on `threads` threads (0: all processors) and calls
    // sink(std::span<const int16_t> pcm, size_t samples, const mpa_file_format&) in order; the
    // sink returns true to go on.
    template <class Sink>
    int decode_parallel(uint64_t first, uint64_t count, unsigned threads, Sink&& sink) {
        auto call = [](void* user, const int16_t* pcm, size_t samples, const mpa_file_format* format) -> int {
            Sink& s = *static_cast<Sink*>(user);
            return s(std::span<const int16_t>(pcm, samples * format->channels), samples, *format) ? 0 : 1;
        };
        return mpa_file_decode_parallel(f_, first, count, threads, call, &sink);
    }

private:
    explicit file(mpa_file* f) noexcept : f_(f) {}
    static std::optional<file> wrap(int rc, mpa_file* f, int* error) noexcept {
        if (error != nullptr) *error = rc;
        if (rc != MPA_FILE_OK) return std::nullopt;
        return file(f);
    }

    mpa_file* f_ = nullptr;
};

}  // namespace qv_mpa_file

#endif  // QV_MPA_FILE_HPP
