// WAV and raw PCM output with atomic replacement of the target file.

#include "tools/pcm_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace mpadec {
namespace {

constexpr size_t WAV_HEADER = 44;
// RIFF sizes are 32-bit: the chunk size is the data size plus 36.
constexpr uint64_t WAV_MAX_DATA = 0xFFFFFFFFull - 36;

// The path of the temporary output file while it exists, for removal from a signal handler.
char unfinished_path[4096];

void put_le(uint8_t*& p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

void put_id(uint8_t*& p, const char* id) {
    std::memcpy(p, id, 4);
    p += 4;
}

std::vector<uint8_t> wav_header(int channels, int sample_rate, uint64_t data_bytes) {
    std::vector<uint8_t> h(WAV_HEADER);
    uint8_t* p = h.data();
    const uint32_t block_align = static_cast<uint32_t>(channels) * 2;
    put_id(p, "RIFF");
    put_le(p, static_cast<uint32_t>(36 + data_bytes), 4);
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
    put_le(p, static_cast<uint32_t>(data_bytes), 4);
    return h;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void remove_unfinished_output() noexcept {
    if (unfinished_path[0] != '\0') ::unlink(unfinished_path);
    unfinished_path[0] = '\0';
}

pcm_sink::~pcm_sink() { abandon(); }

bool pcm_sink::open(const std::string& target, container kind, std::string& error) {
    kind_ = kind;
    target_ = target;
    if (target == "-") {
        to_stdout_ = true;
        if (kind == container::raw) return true;
        file_ = std::tmpfile();
        if (file_ == nullptr) {
            error = std::string("cannot create a temporary file: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = target + ": " + std::strerror(EISDIR);
        return false;
    }
    std::string temp = directory_of(target) + "/." + base_of(target) + ".XXXXXX";
    if (temp.size() >= sizeof unfinished_path) {
        error = target + ": " + std::strerror(ENAMETOOLONG);
        return false;
    }
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = target + ": " + std::strerror(errno);
        return false;
    }
    temp_ = name.data();
    std::memcpy(unfinished_path, temp_.c_str(), temp_.size() + 1);
    // mkstemp makes the file private; give it the mode a newly created file would get.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        error = target + ": " + std::strerror(errno);
        ::close(fd);
        abandon();
        return false;
    }
    // Room for the header, written when the size is known.
    if (kind == container::wav) {
        const uint8_t zeros[WAV_HEADER] = {};
        if (!put(zeros, sizeof zeros, file_, error)) {
            abandon();
            return false;
        }
    }
    return true;
}

void pcm_sink::set_format(int channels, int sample_rate) {
    channels_ = channels;
    sample_rate_ = sample_rate;
}

bool pcm_sink::put(const void* data, size_t n, std::FILE* f, std::string& error) {
    if (n == 0) return true;
    if (std::fwrite(data, 1, n, f) != n) {
        error = std::string("write failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool pcm_sink::write(std::span<const int16_t> samples, std::string& error) {
    const size_t n = samples.size() * 2;
    if (kind_ == container::wav && data_bytes_ + n > WAV_MAX_DATA) {
        error = "the PCM exceeds the 4 GiB a WAV file can describe; use --raw";
        return false;
    }
    std::FILE* f = file_ != nullptr ? file_ : stdout;
    bool ok;
    if constexpr (std::endian::native == std::endian::little) {
        ok = put(samples.data(), n, f, error);
    } else {
        uint8_t le[2 * 2304];
        ok = true;
        for (size_t i = 0; ok && i < samples.size(); i += 2304) {
            size_t k = std::min<size_t>(2304, samples.size() - i);
            for (size_t j = 0; j < k; ++j) {
                uint16_t v = static_cast<uint16_t>(samples[i + j]);
                le[2 * j] = static_cast<uint8_t>(v);
                le[2 * j + 1] = static_cast<uint8_t>(v >> 8);
            }
            ok = put(le, 2 * k, f, error);
        }
    }
    data_bytes_ += n;
    return ok;
}

bool pcm_sink::finish(std::string& error) {
    if (to_stdout_) {
        if (kind_ == container::wav) {
            // Header, then the spooled data.
            std::vector<uint8_t> h = wav_header(channels_, sample_rate_, data_bytes_);
            if (!put(h.data(), h.size(), stdout, error)) return false;
            if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
                error = std::string("temporary file: ") + std::strerror(errno);
                return false;
            }
            std::vector<uint8_t> chunk(1 << 16);
            size_t k;
            while ((k = std::fread(chunk.data(), 1, chunk.size(), file_)) > 0)
                if (!put(chunk.data(), k, stdout, error)) return false;
            if (std::ferror(file_)) {
                error = std::string("temporary file: ") + std::strerror(errno);
                return false;
            }
            std::fclose(file_);
            file_ = nullptr;
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            error = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    if (kind_ == container::wav) {
        std::vector<uint8_t> h = wav_header(channels_, sample_rate_, data_bytes_);
        if (std::fseek(file_, 0, SEEK_SET) != 0) {
            error = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        if (!put(h.data(), h.size(), file_, error)) return false;
    }
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fflush(f) != 0 || std::ferror(f)) {
        error = std::string("write failed: ") + std::strerror(errno);
        std::fclose(f);
        return false;
    }
    if (std::fclose(f) != 0) {
        error = std::string("write failed: ") + std::strerror(errno);
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = target_ + ": " + std::strerror(errno);
        return false;
    }
    unfinished_path[0] = '\0';
    temp_.clear();
    return true;
}

void pcm_sink::abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) remove_unfinished_output();
    temp_.clear();
}

}  // namespace mpadec
