// The input of mpadec: a file or standard input, with the tags around the audio removed, read in
// pieces so that memory stays bounded whatever the stream's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mpadec {

class byte_source {
public:
    // How many of the last bytes of a pipe are held back until its end is seen, so that tags at
    // the end can be removed; a trailing tag longer than this is only partly removed.
    static constexpr size_t LOOK_BEHIND = size_t{1} << 20;
    static constexpr size_t MAX_READ = size_t{1} << 19;

    byte_source() = default;
    ~byte_source();
    byte_source(const byte_source&) = delete;
    byte_source& operator=(const byte_source&) = delete;

    // Opens `path` ("-": standard input). A regular file is read by position between its tags; any
    // other input is read as a stream.
    bool open(const std::string& path, std::string& error);

    // Copies up to n (at most MAX_READ) audio bytes to dst; got = 0 at the end.
    bool read(uint8_t* dst, size_t n, size_t& got, std::string& error);

    uint64_t tag_bytes() const { return tag_bytes_; }
    uint64_t delivered() const { return delivered_; }
    // Audio bytes in all, when known in advance (regular files).
    std::optional<uint64_t> audio_size() const;

private:
    bool read_stream(uint8_t* dst, size_t n, size_t& got, std::string& error);
    bool fill(size_t want, std::string& error);
    void drop_front(size_t n);
    size_t held() const { return end_ - begin_; }

    int fd_ = -1;
    bool own_fd_ = false;
    bool regular_ = false;
    // Regular file: the audio lies in [audio_begin_, audio_end_).
    uint64_t audio_begin_ = 0, audio_end_ = 0;
    // Stream: bytes held in buf_[begin_, end_), the first of them at stream position hold_pos_.
    std::vector<uint8_t> buf_;
    size_t begin_ = 0, end_ = 0;
    uint64_t hold_pos_ = 0;
    bool eof_ = false, leading_done_ = false, trailing_done_ = false;
    uint64_t skip_ = 0;
    uint64_t tag_bytes_ = 0, delivered_ = 0;
};

}  // namespace mpadec
