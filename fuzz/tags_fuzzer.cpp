// Fuzz target for mpadec's input side: the tag parsers, the Xing/Info and encoder-delay parser,
// and the two ways a byte_source reads (by position from a regular file, through the held-back
// tail from a pipe), which must deliver the same audio bytes and count the same tag bytes.
//
// Input: the whole file as it would be on disk.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/byte_source.h"
#include "mpafile/lame_tag.h"
#include "mpafile/stream_tags.h"

namespace {

#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                    \
        }                                                                    \
    } while (0)

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

struct read_back {
    bool ok = false;
    std::vector<uint8_t> audio;
    uint64_t tag_bytes = 0;
};

// Everything a byte_source opened on /proc/self/fd/`fd` delivers, in pieces of uneven sizes.
read_back read_through(int fd) {
    read_back out;
    mpadec::byte_source source;
    std::string error;
    if (!source.open("/proc/self/fd/" + std::to_string(fd), error)) return out;
    std::vector<uint8_t> piece(mpadec::byte_source::MAX_READ);
    for (size_t k = 0;; ++k) {
        size_t got = 0;
        const size_t want = 1 + (k * 997) % 5000;
        if (!source.read(piece.data(), want, got, error)) return out;
        CHECK(got <= want);
        if (got == 0) break;
        out.audio.insert(out.audio.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    }
    CHECK(source.delivered() == out.audio.size());
    if (source.audio_size()) CHECK(*source.audio_size() == out.audio.size());
    out.tag_bytes = source.tag_bytes();
    out.ok = true;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The Xing/Info parser on the input taken as a first frame.
    const mpafile::lame_tag tag = mpafile::parse_lame_tag({data, size});
    if (tag.has_delay) {
        CHECK(tag.present);
        CHECK(tag.encoder_delay >= 0 && tag.encoder_delay < 4096);
        CHECK(tag.encoder_padding >= 0 && tag.encoder_padding < 4096);
    }
    CHECK(!tag.has_frames || tag.present);

    // Leading tags, then trailing tags between their end and the end of the input, reading only
    // inside that range.
    uint64_t lo = 0;
    for (;;) {
        const uint64_t length = mpafile::leading_tag_length({data + lo, size - lo});
        if (length == 0) break;
        CHECK(length >= mpafile::LEADING_TAG_PROBE);
        lo += std::min<uint64_t>(length, size - lo);
    }
    const uint64_t end = mpafile::strip_trailing_tags(lo, size, [&](uint64_t pos, uint8_t* dst, size_t n) {
        CHECK(pos >= lo && pos + n <= size);
        std::memcpy(dst, data + pos, n);
        return true;
    });
    CHECK(end >= lo && end <= size);

    // The same bytes from a regular file and from a pipe (the input fits in the pipe's buffer,
    // so it is written whole before reading starts).
    int file = ::memfd_create("tags_fuzzer", MFD_CLOEXEC);
    CHECK(file >= 0);
    CHECK(write_all(file, data, size));
    int pipe_fds[2];
    CHECK(::pipe2(pipe_fds, O_CLOEXEC) == 0);
    if (static_cast<size_t>(::fcntl(pipe_fds[1], F_GETPIPE_SZ)) < size) ::fcntl(pipe_fds[1], F_SETPIPE_SZ, size);
    const bool piped = static_cast<size_t>(::fcntl(pipe_fds[1], F_GETPIPE_SZ)) >= size &&
                       write_all(pipe_fds[1], data, size);
    ::close(pipe_fds[1]);
    const read_back from_file = read_through(file);
    CHECK(from_file.ok);
    CHECK(from_file.audio.size() == end - lo);
    CHECK(from_file.tag_bytes == size - (end - lo));
    CHECK(from_file.audio.empty() || std::memcmp(from_file.audio.data(), data + lo, from_file.audio.size()) == 0);
    if (piped) {
        const read_back from_pipe = read_through(pipe_fds[0]);
        CHECK(from_pipe.ok);
        CHECK(from_pipe.audio == from_file.audio);
        CHECK(from_pipe.tag_bytes == from_file.tag_bytes);
    }
    ::close(pipe_fds[0]);
    ::close(file);
    return 0;
}
