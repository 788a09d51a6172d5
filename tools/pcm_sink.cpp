// WAV and raw PCM output: written in place for streams and devices, unnamed beside a regular file
// and linked into place at the end.

#include "tools/pcm_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace mpadec {
namespace {

constexpr size_t WAV_HEADER = 44;
// RIFF sizes are 32-bit: the chunk size is the data size plus 36.
constexpr uint64_t WAV_MAX_DATA = 0xFFFFFFFFull - 36;
// A WAV whose length is not known yet says so with the largest sizes.
constexpr uint32_t WAV_UNKNOWN = 0xFFFFFFFFu;
constexpr size_t WRITE_BUFFER = size_t{64} << 10;

// The temporary name of the output while it has one, for removal from a signal handler.
char unfinished_path[PATH_MAX + 32];

void put_le(uint8_t*& p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

void put_id(uint8_t*& p, const char* id) {
    std::memcpy(p, id, 4);
    p += 4;
}

struct wav_header_bytes {
    uint8_t b[WAV_HEADER];
};

// Sizes of a data chunk of `data_bytes`, or WAV_UNKNOWN for both when it is not known yet.
wav_header_bytes wav_header(int channels, int sample_rate, std::optional<uint64_t> data_bytes) {
    wav_header_bytes h{};
    uint8_t* p = h.b;
    const uint32_t block_align = static_cast<uint32_t>(channels) * 2;
    put_id(p, "RIFF");
    put_le(p, data_bytes ? static_cast<uint32_t>(36 + *data_bytes) : WAV_UNKNOWN, 4);
    put_id(p, "WAVE");
    put_id(p, "fmt ");
    put_le(p, 16, 4);                                   // fmt chunk size
    put_le(p, 1, 2);                                    // PCM
    put_le(p, static_cast<uint32_t>(channels), 2);
    put_le(p, static_cast<uint32_t>(sample_rate), 4);
    put_le(p, static_cast<uint32_t>(sample_rate) * block_align, 4);  // bytes per second
    put_le(p, block_align, 2);
    put_le(p, 16, 2);                                   // bits per sample
    put_id(p, "data");
    put_le(p, data_bytes ? static_cast<uint32_t>(*data_bytes) : WAV_UNKNOWN, 4);
    return h;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool pwrite_all(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        at += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A name beside `dir` that no file has yet is found by trying; this is one candidate.
std::string temp_candidate(const std::string& dir, unsigned attempt) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char name[64];
    std::snprintf(name, sizeof name, "/.mpadec-%d-%llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(now) + attempt * 7919ull);
    return dir + name;
}

void remember_temp(const std::string& path) {
    if (path.size() < sizeof unfinished_path) std::memcpy(unfinished_path, path.c_str(), path.size() + 1);
}

}  // namespace

void remove_unfinished_output() noexcept {
    if (unfinished_path[0] != '\0') ::unlink(unfinished_path);
    unfinished_path[0] = '\0';
}

pcm_sink::~pcm_sink() { abandon(); }

bool pcm_sink::failed(const std::string& what, std::string& error) {
    error = what + ": " + std::strerror(errno);
    return false;
}

bool pcm_sink::open(const std::string& target, container kind, std::string& error) {
    kind_ = kind;
    buf_.reserve(WRITE_BUFFER + 2 * 2304 * 2);
    if (target == "-") {
        fd_ = 1;
        in_place_ = true;
        return true;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return failed(target, error);
        }
        // Standard output by another name (/dev/stdout, /proc/self/fd/1) is standard output.
        struct stat out {};
        const bool is_stdout = ::fstat(1, &out) == 0 && same_file(st, out);
        if (is_stdout || !S_ISREG(st.st_mode)) {
            // A device, FIFO or the like is written into, never replaced.
            if (is_stdout) {
                fd_ = 1;
            } else {
                fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
                if (fd_ < 0) return failed(target, error);
                own_fd_ = true;
            }
            in_place_ = true;
            if (::isatty(fd_)) {
                error = target + ": refusing to write audio to a terminal";
                return false;
            }
            return true;
        }
        // A regular file, perhaps through symbolic links: replaced where it really is, and only
        // when it could be written to.
        char* real = ::realpath(target.c_str(), nullptr);
        if (real == nullptr) return failed(target, error);
        std::string path = real;
        std::free(real);
        int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0) return failed(target, error);
        ::close(probe);
        if (!open_replacement(path, error)) return false;
        // The new file takes the old one's owner (where the process may give it) and mode; the
        // set-user and set-group bits only with the owner they belong to.
        const bool owner_kept = ::fchown(fd_, st.st_uid, st.st_gid) == 0;
        ::fchmod(fd_, st.st_mode & (owner_kept ? 07777 : 0777));
        return true;
    }
    if (errno != ENOENT) return failed(target, error);
    // A name not taken yet, or a symbolic link to one: the file goes where the links lead.
    std::string path = target;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        std::vector<char> to(static_cast<size_t>(link.st_size > 0 ? link.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(path.c_str(), to.data(), to.size() - 1);
        if (n < 0) return failed(target, error);
        std::string next(to.data(), static_cast<size_t>(n));
        path = next.starts_with("/") ? next : directory_of(path) + "/" + next;
    }
    return open_replacement(path, error);
}

// The new file for `path`: unnamed in its directory where the file system allows it (a run that
// ends in any way before giving it the name leaves nothing), else under a temporary name there.
bool pcm_sink::open_replacement(const std::string& path, std::string& error) {
    path_ = path;
    own_fd_ = true;
    const std::string dir = directory_of(path);
#ifdef O_TMPFILE
    // The name is given through /proc/self/fd, which needs no privilege.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
    }
#endif
    std::string temp = dir + "/.mpadec-XXXXXX";
    if (temp.size() >= sizeof unfinished_path) {
        errno = ENAMETOOLONG;
        return failed(path, error);
    }
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) return failed(path, error);
    temp_ = name.data();
    remember_temp(temp_);
    // mkstemp makes the file private; give it the mode a newly created file would get.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
}

void pcm_sink::set_format(int channels, int sample_rate) {
    channels_ = channels;
    sample_rate_ = sample_rate;
}

// The WAV header goes first: with the largest sizes in place, rewritten at the end where the
// output allows it.
bool pcm_sink::start(std::string& error) {
    started_ = true;
    if (kind_ != container::wav) return true;
    if (in_place_) {
        struct stat st {};
        const int flags = ::fcntl(fd_, F_GETFL);
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND))
            header_at_ = ::lseek(fd_, 0, SEEK_CUR);
    }
    wav_header_bytes h = wav_header(channels_, sample_rate_, std::nullopt);
    return put(h.b, sizeof h.b, error);
}

bool pcm_sink::put(const void* data, size_t n, std::string& error) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + n);
    return buf_.size() < WRITE_BUFFER || flush(error);
}

bool pcm_sink::flush(std::string& error) {
    const bool ok = write_all(fd_, buf_.data(), buf_.size());
    buf_.clear();
    if (ok) return true;
    reader_gone_ = errno == EPIPE;
    return failed("write failed", error);
}

bool pcm_sink::write(std::span<const int16_t> samples, std::string& error) {
    if (!started_ && !start(error)) return false;
    const size_t n = samples.size() * 2;
    if (kind_ == container::wav && data_bytes_ + n > WAV_MAX_DATA) {
        error = "the PCM exceeds the 4 GiB a WAV file can describe; use --raw";
        return false;
    }
    data_bytes_ += n;
    if constexpr (std::endian::native == std::endian::little) return put(samples.data(), n, error);
    uint8_t le[2 * 2304];
    for (size_t i = 0; i < samples.size(); i += 2304) {
        size_t k = std::min<size_t>(2304, samples.size() - i);
        for (size_t j = 0; j < k; ++j) {
            uint16_t v = static_cast<uint16_t>(samples[i + j]);
            le[2 * j] = static_cast<uint8_t>(v);
            le[2 * j + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (!put(le, 2 * k, error)) return false;
    }
    return true;
}

bool pcm_sink::finish(std::string& error) {
    if (!started_ && !start(error)) return false;
    if (!flush(error)) return false;
    if (kind_ == container::wav && (!in_place_ || header_at_ >= 0)) {
        wav_header_bytes h = wav_header(channels_, sample_rate_, data_bytes_);
        if (!pwrite_all(fd_, h.b, sizeof h.b, in_place_ ? static_cast<off_t>(header_at_) : 0))
            return failed("write failed", error);
    }
    if (in_place_) {
        return !own_fd_ || close_output(error);
    }
    return give_name(error);
}

// Closes the output's own descriptor, whose failure is the last write's.
bool pcm_sink::close_output(std::string& error) {
    const int fd = fd_;
    fd_ = -1;
    own_fd_ = false;
    return ::close(fd) == 0 || failed("write failed", error);
}

bool pcm_sink::give_name(std::string& error) {
    const std::string dir = directory_of(path_);
    if (unnamed_) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            unnamed_ = false;
            return close_output(error);
        }
        if (errno != EEXIST) return failed(path_, error);
        // The name is taken: linked under a temporary name first, then renamed over it.
        for (unsigned attempt = 0; temp_.empty(); ++attempt) {
            std::string temp = temp_candidate(dir, attempt);
            remember_temp(temp);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp_ = temp;
            } else if (errno != EEXIST || attempt > 100) {
                unfinished_path[0] = '\0';
                return failed(path_, error);
            }
        }
        unnamed_ = false;
    }
    if (!close_output(error)) return false;
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) return failed(path_, error);
    unfinished_path[0] = '\0';
    temp_.clear();
    return true;
}

void pcm_sink::abandon() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    own_fd_ = false;
    if (!temp_.empty()) remove_unfinished_output();
    temp_.clear();
}

}  // namespace mpadec
