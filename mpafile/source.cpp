// Byte sources: a regular file read with pread, a memory block, a pipe or device read in order,
// and the host's callbacks (serialised, since their position is shared).

#include "mpafile/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mpafile/stream_tags.h"

namespace mpafile {
namespace {

// Gives every kind of input one read_at interface, so the callers need not know what lies
// underneath. Seekable sources clip each request to a known size and report the end as got 0,
// while the others accept only the next position in order. stream_source wraps such an ordered
// source in a sliding buffer that drops leading tags as they pass and holds back the tail until
// the end shows where the trailing tags begin. The factory functions hand out the sources as
// unique_ptr, and the destructors close the descriptor or call the host's close callback.
class fd_source final : public source {
public:
    fd_source(int fd, bool regular, uint64_t size) : fd_(fd), regular_(regular), size_(size) {}
    ~fd_source() override { ::close(fd_); }
    bool seekable() const override { return regular_; }
    bool size(uint64_t& out) const override {
        out = size_;
        return regular_;
    }
    int read_at(uint64_t pos, uint8_t* dst, size_t n, size_t& got) override {
        got = 0;
        if (regular_) {
            if (pos >= size_) return MPA_FILE_OK;
            if (n > size_ - pos) n = static_cast<size_t>(size_ - pos);
        }
        while (got < n) {
            // pread takes its own offset and leaves the descriptor's position alone, which lets
            // several threads share fd_. The read branch takes the next bytes of the pipe or
            // device, so keeping pos in order is the caller's duty.
            ssize_t r = regular_ ? ::pread(fd_, dst + got, n - got, static_cast<off_t>(pos + got))
                                 : ::read(fd_, dst + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return MPA_FILE_ERR_READ;
            if (r == 0) break;
            got += static_cast<size_t>(r);
            if (!regular_) break;  // a pipe delivers what it has; the caller asks again
        }
        return MPA_FILE_OK;
    }

private:
    int fd_;
    bool regular_;
    uint64_t size_;
};

class memory_block final : public source {
public:
    // Keeps only the pointer, so the caller's block must stay valid and unchanged as long as the
    // source lives.
    memory_block(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    bool seekable() const override { return true; }
    bool size(uint64_t& out) const override {
        out = size_;
        return true;
    }
    int read_at(uint64_t pos, uint8_t* dst, size_t n, size_t& got) override {
        // Comparing pos with size_ first keeps the subtraction from wrapping: with size_ 100, a
        // read of 50 at 80 gives 20, and a read at 100 gives 0.
        got = pos >= size_ ? 0 : static_cast<size_t>(n < size_ - pos ? n : size_ - pos);
        if (got > 0) std::memcpy(dst, data_ + pos, got);
        return MPA_FILE_OK;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

class callback_source final : public source {
public:
    callback_source(const mpa_file_io& io, void* user) : io_(io), user_(user) {
        if (io_.size != nullptr) {
            int64_t s = io_.size(user_);
            if (s >= 0) {
                size_ = static_cast<uint64_t>(s);
                have_size_ = true;
            }
        }
        if (!have_size_ && io_.seek != nullptr) {
            // Without a size callback the end is found by reading: the source is probed once.
            uint64_t total = 0;
            uint8_t buf[65536];
            bool ok = io_.seek(user_, 0) == 0;
            for (int64_t r; ok && (r = io_.read(user_, buf, sizeof buf)) != 0;) {
                if (r < 0) ok = false;
                else total += static_cast<uint64_t>(r);
            }
            if (ok) {
                size_ = total;
                have_size_ = true;
            }
        }
        // A seekable source must know its size, since read_at clips against size_. With the size
        // still unknown the seek callback is dropped and the source counts as a stream.
        if (io_.seek != nullptr && !have_size_) io_.seek = nullptr;
        if (io_.seek != nullptr) here_ = UINT64_MAX;  // unknown: seek before the first read
    }
    ~callback_source() override {
        if (io_.close != nullptr) io_.close(user_);
    }
    bool seekable() const override { return io_.seek != nullptr; }
    bool size(uint64_t& out) const override {
        out = size_;
        return have_size_;
    }
    int read_at(uint64_t pos, uint8_t* dst, size_t n, size_t& got) override {
        // The seek and the reads after it form one step on the host's single position. Without the
        // lock another thread could move that position between them.
        std::lock_guard<std::mutex> lock(mutex_);
        got = 0;
        if (io_.seek != nullptr) {
            if (pos >= size_) return MPA_FILE_OK;
            if (n > size_ - pos) n = static_cast<size_t>(size_ - pos);
            // Reads that follow each other need no seek, because here_ already matches. After a
            // failed seek or read it becomes UINT64_MAX, which forces a new seek next time.
            if (pos != here_) {
                if (io_.seek(user_, pos) != 0) {
                    here_ = UINT64_MAX;
                    return MPA_FILE_ERR_READ;
                }
                here_ = pos;
            }
        } else if (pos != here_) {
            return MPA_FILE_ERR_NOT_SEEKABLE;
        }
        while (got < n) {
            int64_t r = io_.read(user_, dst + got, n - got);
            if (r < 0) {
                here_ = io_.seek != nullptr ? UINT64_MAX : here_ + got;
                return MPA_FILE_ERR_READ;
            }
            if (r == 0) break;
            // A count above what was asked for is clipped, so got cannot pass n and n - got cannot
            // wrap.
            got += static_cast<size_t>(r > static_cast<int64_t>(n - got) ? static_cast<int64_t>(n - got) : r);
            if (io_.seek == nullptr) break;
        }
        here_ += got;
        return MPA_FILE_OK;
    }

private:
    mpa_file_io io_;
    void* user_;
    uint64_t size_ = 0;
    bool have_size_ = false;
    uint64_t here_ = 0;
    std::mutex mutex_;
};

// Marked to be replaced by the stream reading that moves here from mpadec.
class tag_stripping_stream final : public source {
public:
    // The buffer has room for the held-back tail plus 512 KiB to hand out. tags may be null;
    // otherwise the vector must outlive this stream, which keeps the pointer.
    tag_stripping_stream(std::unique_ptr<source> inner, std::vector<mpa_file_tag>* tags)
        : inner_(std::move(inner)), tags_(tags), buf_(LOOK_BEHIND + (size_t{1} << 19)) {}
    bool seekable() const override { return false; }
    bool size(uint64_t&) const override { return false; }
    int read_at(uint64_t pos, uint8_t* dst, size_t n, size_t& got) override {
        got = 0;
        int rc = skip_leading();
        if (rc != MPA_FILE_OK) return rc;
        if (pos != hold_pos_) return MPA_FILE_ERR_NOT_SEEKABLE;
        // The clamp keeps LOOK_BEHIND + n within the buffer, so fill can always reach its target:
        // a request for 600000 bytes becomes 524288.
        if (n > buf_.size() - LOOK_BEHIND) n = buf_.size() - LOOK_BEHIND;
        rc = fill(LOOK_BEHIND + n);
        if (rc != MPA_FILE_OK) return rc;
        // Runs once, on the first read that sees the end. Only bytes still held can be searched,
        // so a tag whose length reaches back before hold_pos_ loses just its footer.
        if (eof_ && !trailing_done_) {
            trailing_done_ = true;
            const uint64_t stream_end = hold_pos_ + held();
            const uint64_t audio_end = mpafile::strip_trailing_tags(
                hold_pos_, stream_end,
                [this](uint64_t at, uint8_t* out, size_t k) {
                    std::memcpy(out, buf_.data() + begin_ + (at - hold_pos_), k);
                    return true;
                },
                [this](int kind, uint64_t offset, uint64_t size) {
                    if (tags_ != nullptr) tags_->push_back(mpa_file_tag{kind, 0, offset, size});
                });
            end_ -= static_cast<size_t>(stream_end - audio_end);
        }
        // Before the end, the last LOOK_BEHIND bytes may still turn out to be tags and stay here.
        // Once the tags are cut, everything left is audio and may go.
        const size_t releasable = eof_ ? held() : (held() > LOOK_BEHIND ? held() - LOOK_BEHIND : 0);
        got = n < releasable ? n : releasable;
        std::memcpy(dst, buf_.data() + begin_, got);
        drop_front(got);
        return MPA_FILE_OK;
    }
    // Where the audio starts (after the leading tags); reads them first.
    int audio_begin(uint64_t& out) {
        int rc = skip_leading();
        out = hold_pos_;
        return rc;
    }

private:
    size_t held() const { return end_ - begin_; }
    void drop_front(size_t n) {
        begin_ += n;
        hold_pos_ += n;
        if (begin_ == end_) begin_ = end_ = 0;
    }
    int fill(size_t want) {
        while (!eof_ && held() < want) {
            // With no room behind end_, the held bytes move to the front of the buffer. Positions
            // are unaffected, since hold_pos_ belongs to the byte at begin_ wherever that lies.
            if (end_ == buf_.size()) {
                if (begin_ == 0) return MPA_FILE_OK;
                std::memmove(buf_.data(), buf_.data() + begin_, held());
                end_ -= begin_;
                begin_ = 0;
            }
            size_t got = 0;
            int rc = inner_->read_at(read_pos_, buf_.data() + end_, buf_.size() - end_, got);
            if (rc != MPA_FILE_OK) return rc;
            if (got == 0) eof_ = true;
            end_ += got;
            read_pos_ += got;
        }
        return MPA_FILE_OK;
    }
    int skip_leading() {
        while (!leading_done_) {
            int rc = fill(mpafile::LEADING_TAG_PROBE);
            if (rc != MPA_FILE_OK) return rc;
            const uint64_t length = mpafile::leading_tag_length({buf_.data() + begin_, held()});
            if (length == 0) {
                leading_done_ = true;
                break;
            }
            // Recorded before any byte is dropped, while hold_pos_ is still the tag's first byte.
            // A nonzero length means that the ten probe bytes are held, so the index is valid.
            if (tags_ != nullptr) tags_->push_back(mpa_file_tag{MPA_FILE_TAG_ID3V2, buf_[begin_ + 3], hold_pos_, length});
            // A tag may be larger than the buffer, so it is discarded piece by piece. If the
            // stream ends early, the recorded size shrinks to what was there: 1000 announced with
            // 400 present leaves 400.
            for (uint64_t left = length; left > 0;) {
                rc = fill(1);
                if (rc != MPA_FILE_OK) return rc;
                if (held() == 0) {
                    if (tags_ != nullptr) tags_->back().size -= left;
                    leading_done_ = true;
                    break;
                }
                const size_t k = static_cast<size_t>(left < held() ? left : held());
                drop_front(k);
                left -= k;
            }
        }
        return MPA_FILE_OK;
    }

    std::unique_ptr<source> inner_;
    std::vector<mpa_file_tag>* tags_;
    std::vector<uint8_t> buf_;
    size_t begin_ = 0, end_ = 0;
    // hold_pos_ is the stream position of buf_[begin_], and read_pos_ is where the next inner read
    // starts. They differ by held() until the trailing tags are cut from end_.
    uint64_t hold_pos_ = 0, read_pos_ = 0;
    bool eof_ = false, leading_done_ = false, trailing_done_ = false;
};

}  // namespace

int stream_audio_begin(source& s, uint64_t& out) {
    // The cast is unchecked: s must come from stream_source, and any other source is undefined
    // behaviour.
    return static_cast<tag_stripping_stream&>(s).audio_begin(out);
}

std::unique_ptr<source> stream_source(std::unique_ptr<source> inner, std::vector<mpa_file_tag>* tags) {
    return std::make_unique<tag_stripping_stream>(std::move(inner), tags);
}

int open_path_source(const char* path, std::unique_ptr<source>& out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MPA_FILE_ERR_OPEN;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // The error is saved first because close may overwrite errno, which the caller can read
        // after MPA_FILE_ERR_OPEN.
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = e;
        return MPA_FILE_ERR_OPEN;
    }
    const bool regular = S_ISREG(st.st_mode);
    out = std::make_unique<fd_source>(fd, regular, regular ? static_cast<uint64_t>(st.st_size) : 0);
    return MPA_FILE_OK;
}

std::unique_ptr<source> memory_source(const void* data, size_t size) {
    return std::make_unique<memory_block>(data, size);
}

std::unique_ptr<source> io_source(const mpa_file_io& io, void* user) {
    return std::make_unique<callback_source>(io, user);
}

bool read_exact(source& s, uint64_t pos, uint8_t* dst, size_t n) {
    while (n > 0) {
        size_t got = 0;
        // read_at may return fewer bytes than asked, hence the loop. No progress means the end,
        // and dst may then be partly filled.
        if (s.read_at(pos, dst, n, got) != MPA_FILE_OK || got == 0) return false;
        pos += got;
        dst += got;
        n -= got;
    }
    return true;
}

}  // namespace mpafile
