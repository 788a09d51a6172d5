// Fuzz target for the file library's input side: the tag parsers, the Xing/Info and encoder-delay
// parser, and the two ways it reads a file (by position from a regular file, through the
// held-back tail from a pipe), which must find the same tags and decode the same samples.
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

#include "fuzz_support.h"
#include "qv_mpa_file.h"
#include "mpafile/lame_tag.h"
#include "mpafile/stream_tags.h"

namespace {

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
    std::vector<int16_t> pcm;
    uint64_t tag_bytes = 0, audio_offset = 0;
};

// What the library opened on /proc/self/fd/`fd` finds and decodes, in reads of uneven sizes.
read_back read_through(int fd) {
    read_back out;
    mpa_file* f = nullptr;
    if (mpa_file_open_path(("/proc/self/fd/" + std::to_string(fd)).c_str(), 0, &f) != MPA_FILE_OK) {
        out.ok = true;  // nothing to decode: the same for both ways, checked by the caller
        return out;
    }
    std::vector<int16_t> piece(4608);
    for (size_t k = 0;; ++k) {
        size_t got = 0;
        mpa_file_format fmt{};
        const size_t want = 2 + (k * 997) % 4600;
        const int rc = mpa_file_read(f, piece.data(), want, &got, &fmt);
        if (rc == MPA_FILE_FORMAT_CHANGED) continue;
        if (rc != MPA_FILE_OK) break;
        FUZZ_CHECK(got * fmt.channels <= want);
        if (got == 0) break;
        out.pcm.insert(out.pcm.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got * fmt.channels));
    }
    for (size_t i = 0; i < mpa_file_tag_count(f); ++i) {
        mpa_file_tag t;
        FUZZ_CHECK(mpa_file_tag_at(f, i, &t) == MPA_FILE_OK);
        out.tag_bytes += t.size;
    }
    mpa_file_close(f);
    out.ok = true;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The Xing/Info parser on the input taken as a first frame.
    const mpafile::lame_tag tag = mpafile::parse_lame_tag({data, size});
    if (tag.has_delay) {
        FUZZ_CHECK(tag.present);
        FUZZ_CHECK(tag.encoder_delay >= 0 && tag.encoder_delay < 4096);
        FUZZ_CHECK(tag.encoder_padding >= 0 && tag.encoder_padding < 4096);
    }
    FUZZ_CHECK(!tag.has_frames || tag.present);

    // Leading tags, then trailing tags between their end and the end of the input, reading only
    // inside that range.
    uint64_t lo = 0;
    for (;;) {
        const uint64_t length = mpafile::leading_tag_length({data + lo, size - lo});
        if (length == 0) break;
        FUZZ_CHECK(length >= mpafile::LEADING_TAG_PROBE);
        lo += std::min<uint64_t>(length, size - lo);
    }
    const uint64_t end = mpafile::strip_trailing_tags(lo, size, [&](uint64_t pos, uint8_t* dst, size_t n) {
        FUZZ_CHECK(pos >= lo && pos + n <= size);
        std::memcpy(dst, data + pos, n);
        return true;
    });
    FUZZ_CHECK(end >= lo && end <= size);

    // The same bytes from a regular file and from a pipe (the input fits in the pipe's buffer,
    // so it is written whole before reading starts).
    int file = ::memfd_create("tags_fuzzer", MFD_CLOEXEC);
    FUZZ_CHECK(file >= 0);
    FUZZ_CHECK(write_all(file, data, size));
    int pipe_fds[2];
    FUZZ_CHECK(::pipe2(pipe_fds, O_CLOEXEC) == 0);
    if (static_cast<size_t>(::fcntl(pipe_fds[1], F_GETPIPE_SZ)) < size) ::fcntl(pipe_fds[1], F_SETPIPE_SZ, size);
    const bool piped = static_cast<size_t>(::fcntl(pipe_fds[1], F_GETPIPE_SZ)) >= size &&
                       write_all(pipe_fds[1], data, size);
    ::close(pipe_fds[1]);
    const read_back from_file = read_through(file);
    FUZZ_CHECK(from_file.ok);
    if (piped) {
        const read_back from_pipe = read_through(pipe_fds[0]);
        FUZZ_CHECK(from_pipe.ok);
        FUZZ_CHECK(from_pipe.pcm == from_file.pcm);
        if (!from_file.pcm.empty()) FUZZ_CHECK(from_pipe.tag_bytes == from_file.tag_bytes);
    }
    ::close(pipe_fds[0]);
    ::close(file);
    return 0;
}
