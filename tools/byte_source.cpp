// Input reading with tag removal: by position for regular files, through a held-back tail for pipes.

#include "tools/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mpafile/stream_tags.h"

namespace mpadec {
using mpafile::LEADING_TAG_PROBE;
using mpafile::leading_tag_length;
using mpafile::strip_trailing_tags;
namespace {

bool pread_all(int fd, uint64_t pos, uint8_t* dst, size_t n) {
    while (n > 0) {
        ssize_t r = ::pread(fd, dst, n, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        dst += r;
        pos += static_cast<uint64_t>(r);
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

byte_source::~byte_source() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
}

bool byte_source::open(const std::string& path, std::string& error) {
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
        own_fd_ = true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = std::strerror(EISDIR);
        return false;
    }
    regular_ = S_ISREG(st.st_mode);
    if (!regular_) {
        buf_.resize(LOOK_BEHIND + MAX_READ);
        return true;
    }
    // Standard input redirected from a file may already be past its start.
    off_t here = ::lseek(fd_, 0, SEEK_CUR);
    uint64_t begin = here > 0 ? static_cast<uint64_t>(here) : 0;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    audio_begin_ = std::min(begin, size);
    for (;;) {
        uint8_t head[LEADING_TAG_PROBE];
        if (size - audio_begin_ < sizeof head || !pread_all(fd_, audio_begin_, head, sizeof head)) break;
        uint64_t length = leading_tag_length(head);
        if (length == 0) break;
        audio_begin_ += std::min(length, size - audio_begin_);
    }
    audio_end_ = strip_trailing_tags(audio_begin_, size, [this](uint64_t pos, uint8_t* dst, size_t n) {
        return pread_all(fd_, pos, dst, n);
    });
    tag_bytes_ = (audio_begin_ - begin) + (size - audio_end_);
    return true;
}

std::optional<uint64_t> byte_source::audio_size() const {
    if (!regular_) return std::nullopt;
    return audio_end_ - audio_begin_;
}

bool byte_source::read(uint8_t* dst, size_t n, size_t& got, std::string& error) {
    got = 0;
    n = std::min(n, MAX_READ);
    if (!regular_) return read_stream(dst, n, got, error);
    const uint64_t pos = audio_begin_ + delivered_;
    n = static_cast<size_t>(std::min<uint64_t>(n, audio_end_ - pos));
    while (got < n) {
        ssize_t r = ::pread(fd_, dst + got, n - got, static_cast<off_t>(pos + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (r == 0) break;  // the file shrank while being read
        got += static_cast<size_t>(r);
    }
    delivered_ += got;
    return true;
}

bool byte_source::fill(size_t want, std::string& error) {
    while (!eof_ && held() < want) {
        if (end_ == buf_.size()) {
            if (begin_ == 0) return true;
            std::memmove(buf_.data(), buf_.data() + begin_, held());
            end_ -= begin_;
            begin_ = 0;
        }
        ssize_t r = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (r == 0)
            eof_ = true;
        else
            end_ += static_cast<size_t>(r);
    }
    return true;
}

void byte_source::drop_front(size_t n) {
    begin_ += n;
    hold_pos_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
}

bool byte_source::read_stream(uint8_t* dst, size_t n, size_t& got, std::string& error) {
    // Leading tags: skipped by their length, however long, without holding them.
    while (!leading_done_) {
        if (skip_ > 0) {
            if (!fill(1, error)) return false;
            size_t k = static_cast<size_t>(std::min<uint64_t>(skip_, held()));
            drop_front(k);
            skip_ -= k;
            tag_bytes_ += k;
            if (skip_ > 0 && eof_) leading_done_ = true;
            continue;
        }
        if (!fill(LEADING_TAG_PROBE, error)) return false;
        skip_ = leading_tag_length({buf_.data() + begin_, held()});
        if (skip_ == 0) leading_done_ = true;
    }
    if (!fill(LOOK_BEHIND + n, error)) return false;
    if (eof_ && !trailing_done_) {
        trailing_done_ = true;
        const uint64_t stream_end = hold_pos_ + held();
        uint64_t audio_end = strip_trailing_tags(hold_pos_, stream_end, [this](uint64_t pos, uint8_t* out, size_t k) {
            std::memcpy(out, buf_.data() + begin_ + (pos - hold_pos_), k);
            return true;
        });
        tag_bytes_ += stream_end - audio_end;
        end_ -= static_cast<size_t>(stream_end - audio_end);
    }
    size_t releasable = eof_ ? held() : (held() > LOOK_BEHIND ? held() - LOOK_BEHIND : 0);
    got = std::min(n, releasable);
    std::memcpy(dst, buf_.data() + begin_, got);
    drop_front(got);
    delivered_ += got;
    return true;
}

}  // namespace mpadec
