// mpadec: decodes an MPEG audio stream to a WAV file or raw PCM, or describes it (--info), through
// the library's public interface only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <thread>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qv_dec_mpa.hpp"
#include "qv_mpa_file.h"
#include "tools/frame_kinds.h"
#include "tools/pcm_sink.h"
#include "tools/progress_line.h"

namespace mpadec {
namespace {

// Exit codes, as documented in the README and --help.
enum exit_code : int {
    EXIT_OK = 0,
    EXIT_INTERNAL = 1,       // the decoder could not be created
    EXIT_USAGE = 2,
    EXIT_INPUT = 3,          // input cannot be opened or read
    EXIT_OUTPUT = 4,         // output cannot be created
    EXIT_NO_FRAMES = 5,      // no MPEG audio frame found
    EXIT_FORMAT_CHANGE = 6,  // sampling frequency or channel count changes midway
    EXIT_WRITE = 7,          // writing the output failed
};

const char USAGE[] =
    "usage: mpadec [options] INPUT\n"
    "       mpadec [options] INPUT... --output-dir DIR\n"
    "       mpadec --info [--json] INPUT\n"
    "Decodes an MPEG-1/MPEG-2 Layer I, II or III stream to a WAV file. INPUT - is standard input.\n"
    "  -o, --output FILE  where to write (- for standard output); default: INPUT with .wav\n"
    "                     (.pcm with --raw) in place of its extension, or standard output for -\n"
    "  --raw              headerless 16-bit PCM in native byte order instead of WAV\n"
    "  --output-dir DIR   write each INPUT's output into DIR, named as without it\n"
    "  --no-gapless       keep the encoder's delay and padding and the Xing/Info frame's samples\n"
    "  --start TIME       begin at TIME: seconds (12.5) or a sample count (44100samples)\n"
    "  --duration TIME    decode TIME at most (seconds or a sample count)\n"
    "  -j N               threads for one input (default: every processor; 1 below 60 s)\n"
    "  --info             describe the stream without decoding it\n"
    "  --json             with --info: one JSON object\n"
    "  -q, --quiet        no progress line\n"
    "  -v, --verbose      a summary on standard error after decoding\n"
    "  -h, --help         this text;  --version  the library version\n"
    "exit codes: 0 done, 1 decoder not created, 2 usage error, 3 input unreadable,\n"
    "  4 output cannot be created, 5 no MPEG audio frames found, 6 sampling frequency or\n"
    "  channel count changes midway (no output is kept), 7 writing the output failed\n";

struct options {
    std::string input;
    std::vector<std::string> inputs;
    std::optional<std::string> output, output_dir, start, duration;
    unsigned jobs = 0;  // 0: the default
    bool raw = false, info = false, json = false, gapless = true, quiet = false, verbose = false;
};

[[noreturn]] void fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

void fail(int code, const char* format, ...) {
    remove_unfinished_output();
    std::fflush(stdout);
    std::fputs("mpadec: ", stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    if (code == EXIT_USAGE) std::fputs("try 'mpadec --help'\n", stderr);
    std::exit(code);
}

// A reader that stopped reading (`mpadec x.mp3 -o - | head -c 1000`) has had what it wanted: the
// normal end of a stream, without a message.
[[noreturn]] void reader_gone() {
    remove_unfinished_output();
    std::exit(EXIT_OK);
}

// Text on standard output is a write like any other: a full or closed output is an error.
void check_stdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (errno == EPIPE) reader_gone();
        fail(EXIT_WRITE, "write failed: %s", std::strerror(errno));
    }
}

[[noreturn]] void write_failed(const pcm_sink& sink, const std::string& error) {
    if (sink.reader_gone()) reader_gone();
    fail(EXIT_WRITE, "%s", error.c_str());
}

// A failure of the file library while reading `input`.
[[noreturn]] void read_failed(const std::string& input, int rc) {
    fail(EXIT_INPUT, "cannot read %s: %s", input.c_str(), mpa_file_error_text(rc));
}

[[noreturn]] void finish_stdout() {
    check_stdout();
    std::exit(EXIT_OK);
}

void print_version() {
    char version[13] = {};
    mpa_api_ext_query query = MPEGin_Audio_GetAPIExt(1);
    if (query == nullptr || query(API_QUERY_VERSION, version) != 0) std::strcpy(version, "unknown");
    std::printf("mpadec, libqv_dec_mpa %s\n", version);
}

// The value of -j N or -jN: a whole number from 1 to 1024 and nothing after it.
unsigned thread_count(const std::string& v) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n == 0 || n > 1024) fail(EXIT_USAGE, "-j %s: not a thread count (1 to 1024)", v.c_str());
    return static_cast<unsigned>(n);
}

options parse_options(int argc, char** argv) {
    options o;
    bool no_more_options = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!no_more_options && a.size() > 1 && a[0] == '-') {
            if (a == "--") {
                no_more_options = true;
            } else if (a == "-o" || a == "--output") {
                if (i + 1 >= argc) fail(EXIT_USAGE, "%s needs a file name", a.c_str());
                o.output = argv[++i];
            } else if (a.rfind("--output=", 0) == 0) {
                o.output = a.substr(9);
            } else if (a == "--output-dir" || a == "--start" || a == "--duration" || a == "-j") {
                if (i + 1 >= argc) fail(EXIT_USAGE, "%s needs a value", a.c_str());
                const std::string v = argv[++i];
                if (a == "--output-dir") o.output_dir = v;
                else if (a == "--start") o.start = v;
                else if (a == "--duration") o.duration = v;
                else o.jobs = thread_count(v);
            } else if (a.rfind("-j", 0) == 0 && a.size() > 2 && std::isdigit(static_cast<unsigned char>(a[2]))) {
                o.jobs = thread_count(a.substr(2));
            } else if (a == "--raw") {
                o.raw = true;
            } else if (a == "--no-gapless") {
                o.gapless = false;
            } else if (a == "--info") {
                o.info = true;
            } else if (a == "--json") {
                o.json = true;
            } else if (a == "-q" || a == "--quiet") {
                o.quiet = true;
            } else if (a == "-v" || a == "--verbose") {
                o.verbose = true;
            } else if (a == "-h" || a == "--help") {
                std::fputs(USAGE, stdout);
                finish_stdout();
            } else if (a == "--version") {
                print_version();
                finish_stdout();
            } else {
                fail(EXIT_USAGE, "unknown option %s", a.c_str());
            }
            continue;
        }
        o.inputs.push_back(a);
    }
    if (o.inputs.empty()) fail(EXIT_USAGE, "no input given");
    o.input = o.inputs.front();
    if (o.inputs.size() > 1 && !o.output_dir)
        fail(EXIT_USAGE, "more than one input given (%s): name an --output-dir", o.inputs[1].c_str());
    if (o.output_dir && o.output) fail(EXIT_USAGE, "--output-dir and -o do not go together");
    if (o.output_dir && o.output_dir->empty()) fail(EXIT_USAGE, "empty output directory name");
    if (o.info && (o.output_dir || o.start || o.duration || o.inputs.size() > 1))
        fail(EXIT_USAGE, "--info describes one input: drop --output-dir, --start and --duration");
    if (o.json && !o.info) fail(EXIT_USAGE, "--json goes with --info");
    if (o.info && (o.output || o.raw)) fail(EXIT_USAGE, "--info writes no audio: drop -o and --raw");
    if (o.output && o.output->empty()) fail(EXIT_USAGE, "empty output file name");
    return o;
}

// INPUT with its extension replaced; in --output-dir DIR, that name's last component in DIR.
std::string default_output(const options& o, const std::string& input) {
    if (input == "-") return o.output_dir ? *o.output_dir + (o.raw ? "/stdin.pcm" : "/stdin.wav") : "-";
    std::string ext = o.raw ? ".pcm" : ".wav";
    size_t slash = input.rfind('/');
    size_t dot = input.rfind('.');
    std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
                           ? input.substr(0, dot)
                           : input;
    std::string out = stem + ext;
    if (out == input) out += ext;
    if (o.output_dir) out = *o.output_dir + "/" + out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
    return out;
}

// Progress on standard error, shown only when it is a terminal and decoding has run for a while.
class progress {
public:
    progress(bool enabled, std::optional<uint64_t> total) : enabled_(enabled && ::isatty(2)), total_(total) {}

    void update(uint64_t position, double seconds_of_audio) {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        shown_ = true;
        std::optional<double> fraction;
        if (total_ && *total_ > 0) fraction = static_cast<double>(position) / static_cast<double>(*total_);
        const double wall = std::chrono::duration<double>(now - start_).count();
        std::fprintf(stderr, "\r\033[Kmpadec: %s", progress_line(seconds_of_audio, wall, fraction).c_str());
    }
    void clear() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    std::optional<uint64_t> total_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
    bool shown_ = false;
};

[[noreturn]] void no_frames(const std::string& input, unsupported_kind kind) {
    if (kind == unsupported_kind::none) fail(EXIT_NO_FRAMES, "no MPEG audio frames found in %s", input.c_str());
    fail(EXIT_NO_FRAMES, "%s: %s", input.c_str(), unsupported_message(kind));
}

const char* mode_name(int mode) {
    static const char* const names[] = {"stereo", "joint stereo", "dual channel", "single channel"};
    return names[mode & 3];
}

// Whether two names ("-": standard input or output) are one regular file, also through links.
bool same_regular_file(const std::string& input, const std::string& output) {
    struct stat in {}, out {};
    if ((input == "-" ? ::fstat(0, &in) : ::stat(input.c_str(), &in)) != 0) return false;
    if ((output == "-" ? ::fstat(1, &out) : ::stat(output.c_str(), &out)) != 0) return false;
    return S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Standard input as a source of the file library: by position when it is a regular file (from
// where it stands), else as a stream, whose first bytes are kept for naming an unsupported stream
// (a regular file is read again by position for that).
struct stdin_source {
    bool regular = false;
    uint64_t start = 0, size = 0, pos = 0;
    std::vector<uint8_t> head;
    static constexpr size_t HEAD = size_t{4} << 20;

    static int64_t read(void* user, void* buffer, size_t n) {
        stdin_source& s = *static_cast<stdin_source*>(user);
        for (;;) {
            const ssize_t r = s.regular ? ::pread(0, buffer, n, static_cast<off_t>(s.start + s.pos)) : ::read(0, buffer, n);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (!s.regular && s.head.size() < HEAD) {
                const size_t keep = std::min(static_cast<size_t>(r), HEAD - s.head.size());
                s.head.insert(s.head.end(), static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + keep);
            }
            s.pos += static_cast<uint64_t>(r);
            return r;
        }
    }
    static int seek(void* user, uint64_t offset) {
        stdin_source& s = *static_cast<stdin_source*>(user);
        s.pos = offset;
        return 0;
    }
    static int64_t total(void* user) { return static_cast<int64_t>(static_cast<stdin_source*>(user)->size); }
};

struct open_input {
    mpa_file* file = nullptr;
    stdin_source in;
    ~open_input() { mpa_file_close(file); }
};

unsupported_kind unsupported_in(const std::string& input, open_input& in, const mpa_file_info& info);

void open_file(const options& o, const std::string& input, open_input& out) {
    const uint32_t flags = o.gapless ? 0 : MPA_FILE_NO_GAPLESS;
    int rc;
    errno = 0;
    if (input == "-") {
        struct stat st {};
        if (::fstat(0, &st) != 0) fail(EXIT_INPUT, "cannot read standard input: %s", std::strerror(errno));
        if (S_ISDIR(st.st_mode)) fail(EXIT_INPUT, "cannot read standard input: %s", std::strerror(EISDIR));
        mpa_file_io io{};
        io.read = stdin_source::read;
        if (S_ISREG(st.st_mode)) {
            const off_t here = ::lseek(0, 0, SEEK_CUR);
            out.in.regular = true;
            out.in.start = here > 0 ? std::min<uint64_t>(static_cast<uint64_t>(here), static_cast<uint64_t>(st.st_size)) : 0;
            out.in.size = static_cast<uint64_t>(st.st_size) - out.in.start;
            io.seek = stdin_source::seek;
            io.size = stdin_source::total;
        }
        rc = mpa_file_open_io(&io, &out.in, flags, &out.file);
    } else {
        rc = mpa_file_open_path(input.c_str(), flags, &out.file);
    }
    if (rc == MPA_FILE_ERR_NO_MEMORY || rc == MPA_FILE_ERR_DECODER) fail(EXIT_INTERNAL, "cannot create a decoder");
    if (rc == MPA_FILE_ERR_NO_AUDIO) {
        // Name what the file holds instead, from its first bytes.
        mpa_file_info none{};
        no_frames(input, unsupported_in(input, out, none));
    }
    if (rc != MPA_FILE_OK)
        fail(EXIT_INPUT, "cannot read %s: %s", input == "-" ? "standard input" : input.c_str(),
             rc == MPA_FILE_ERR_OPEN && errno != 0 ? std::strerror(errno) : mpa_file_error_text(rc));
}

// The first audio bytes of the input, to name a stream of a kind the library does not decode.
unsupported_kind unsupported_in(const std::string& input, open_input& in, const mpa_file_info& info) {
    std::vector<uint8_t> head;
    if (input == "-" && !in.in.regular) {
        if (info.audio_offset < in.in.head.size())
            head.assign(in.in.head.begin() + static_cast<ptrdiff_t>(info.audio_offset), in.in.head.end());
    } else {
        const int fd = input == "-" ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            head.resize(UNSUPPORTED_SCAN_BYTES);
            const uint64_t at = (input == "-" ? in.in.start : 0) + info.audio_offset;
            const ssize_t r = ::pread(fd, head.data(), head.size(), static_cast<off_t>(at));
            head.resize(r > 0 ? static_cast<size_t>(r) : 0);
        }
        if (input != "-" && fd >= 0) ::close(fd);
    }
    return find_unsupported_frames(head);
}

// TIME: seconds ("12.5", "12.5s") or a sample count ("44100samples").
std::optional<uint64_t> parse_time(const std::string& text, uint32_t sample_rate) {
    const char* p = text.c_str();
    char* rest = nullptr;
    errno = 0;
    if (text.size() > 7 && text.compare(text.size() - 7, 7, "samples") == 0) {
        const unsigned long long n = std::strtoull(p, &rest, 10);
        if (rest != p + text.size() - 7 || errno != 0 || text[0] == '-') return std::nullopt;
        return n;
    }
    const double s = std::strtod(p, &rest);
    if (rest == p || errno != 0 || !(s >= 0) || !(s < 1e12)) return std::nullopt;
    if (*rest == 's') ++rest;
    if (*rest != '\0') return std::nullopt;
    return static_cast<uint64_t>(std::llround(s * sample_rate));
}

struct parallel_sink {
    pcm_sink* sink = nullptr;
    uint32_t rate = 0, channels = 0;
    bool changed = false;
    uint32_t new_rate = 0, new_channels = 0;
    uint64_t written = 0;
    std::string error;
    static int write(void* user, const int16_t* pcm, size_t samples, const mpa_file_format* f) {
        parallel_sink& s = *static_cast<parallel_sink*>(user);
        if (f->sample_rate != s.rate || f->channels != s.channels) {
            s.changed = true;
            s.new_rate = f->sample_rate;
            s.new_channels = f->channels;
            return 1;
        }
        if (!s.sink->write({pcm, samples * f->channels}, s.error)) return 1;
        s.written += samples;
        return 0;
    }
};

int decode(const options& o, const std::string& input, const std::string& target) {
    if (target == "-" && ::isatty(1)) fail(EXIT_USAGE, "refusing to write audio to a terminal; use -o FILE");
    if (same_regular_file(input, target))
        fail(EXIT_USAGE, "the output %s is the input file; refusing to overwrite it",
             target == "-" ? "(standard output)" : target.c_str());
    open_input in;
    open_file(o, input, in);
    mpa_file* f = in.file;
    mpa_file_info info{};
    info.struct_size = sizeof info;
    int rc = mpa_file_get_info(f, &info);
    if (rc == MPA_FILE_ERR_NO_AUDIO || (rc == MPA_FILE_OK && info.sample_rate == 0))
        no_frames(input, unsupported_in(input, in, info));
    if (rc != MPA_FILE_OK) read_failed(input, rc);

    auto time_option = [&](const char* name, const std::optional<std::string>& value, uint64_t absent) {
        if (!value) return absent;
        const std::optional<uint64_t> t = parse_time(*value, info.sample_rate);
        if (!t) fail(EXIT_USAGE, "%s %s: not a time (seconds, or a count with 'samples')", name, value->c_str());
        return *t;
    };
    const uint64_t first = time_option("--start", o.start, 0);
    const uint64_t count = time_option("--duration", o.duration, UINT64_MAX);
    pcm_sink sink;
    std::string error;
    if (!sink.open(target, o.raw ? container::raw : container::wav, error))
        fail(EXIT_OUTPUT, "cannot write %s", error.c_str());
    const uint32_t channels = info.channels, rate = info.sample_rate;
    sink.set_format(static_cast<int>(channels), static_cast<int>(rate));
    // Threads for one input: as asked, else every processor, but one for short inputs (where
    // starting them costs more than they save) and for a stream that cannot seek.
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (!o.jobs && info.duration_seconds < 60) jobs = 1;
    if (info.exact == 0 || o.verbose) jobs = 1;
    uint64_t written = 0;
    auto format_changed = [&](uint32_t to_rate, uint32_t to_channels) {
        fail(EXIT_FORMAT_CHANGE,
             "the stream changes from %u Hz, %u channel(s) to %u Hz, %u channel(s) at sample %llu; stopped", rate,
             channels, to_rate, to_channels, static_cast<unsigned long long>(first + written));
    };
    if (jobs > 1) {
        parallel_sink ps;
        ps.sink = &sink;
        ps.rate = rate;
        ps.channels = channels;
        rc = mpa_file_decode_parallel(f, first, count, jobs, parallel_sink::write, &ps);
        written = ps.written;
        if (ps.changed) format_changed(ps.new_rate, ps.new_channels);
        if (!ps.error.empty()) write_failed(sink, ps.error);
        if (rc != MPA_FILE_OK) read_failed(input, rc);
    } else {
        if (first > 0 && (rc = mpa_file_seek(f, first)) != MPA_FILE_OK)
            read_failed(input, rc);
        progress bar(!o.quiet, info.exact ? std::optional<uint64_t>(info.samples) : std::nullopt);
        std::vector<int16_t> pcm(size_t{2304} * 16);
        while (written < count) {
            size_t got = 0;
            mpa_file_format fmt{};
            const size_t room = static_cast<size_t>(std::min<uint64_t>(pcm.size() / channels, count - written)) * channels;
            rc = mpa_file_read(f, pcm.data(), room, &got, &fmt);
            if (rc == MPA_FILE_FORMAT_CHANGED) format_changed(fmt.sample_rate, fmt.channels);
            if (rc != MPA_FILE_OK) read_failed(input, rc);
            if (got == 0) break;
            if (!sink.write({pcm.data(), got * channels}, error)) write_failed(sink, error);
            written += got;
            bar.update(first + written, static_cast<double>(written) / rate);
        }
        bar.clear();
    }
    mpa_file_stats st{};
    mpa_file_get_stats(f, &st);
    if (!sink.finish(error)) write_failed(sink, error);
    if (o.verbose) {
        std::fprintf(stderr,
                     "mpadec: %llu frames decoded, %llu failed, %llu bytes skipped, %llu tag bytes, %llu samples clipped\n",
                     static_cast<unsigned long long>(st.frames_decoded), static_cast<unsigned long long>(st.frames_failed),
                     static_cast<unsigned long long>(st.bytes_skipped), static_cast<unsigned long long>(info.tag_bytes),
                     static_cast<unsigned long long>(st.samples_clipped));
        std::fprintf(stderr, "mpadec: %llu samples per channel written, %u channel(s), %u Hz, %.3f s",
                     static_cast<unsigned long long>(written), channels, rate, static_cast<double>(written) / rate);
        if (info.gapless)
            std::fprintf(stderr, "; gapless: encoder delay %u, padding %u\n", info.encoder_delay, info.encoder_padding);
        else
            std::fprintf(stderr, "%s\n", o.gapless && info.has_info_frame ? "; Xing/Info frame dropped" : "");
    }
    return EXIT_OK;
}

// Length of the well-formed UTF-8 sequence at s[i] (shortest form, no surrogates, at most
// U+10FFFF), or 0.
size_t utf8_sequence(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    const unsigned char c1 = at(i + 1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0;
    return n;
}

// A JSON string for any bytes: control characters and bytes that are not part of well-formed
// UTF-8 become \u00XX of the byte.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t n = c >= 0x80 ? utf8_sequence(s, i) : 0; n > 0) {
            out.append(s, i, n);
            i += n;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
        }
    }
    return out + "\"";
}

int info(const options& o) {
    open_input in;
    open_file(o, o.input, in);
    mpa_file* f = in.file;
    int rc = mpa_file_scan(f);
    mpa_file_info info{};
    info.struct_size = sizeof info;
    if (rc == MPA_FILE_OK) rc = mpa_file_get_info(f, &info);
    if (rc == MPA_FILE_ERR_NO_AUDIO) no_frames(o.input, unsupported_in(o.input, in, info));
    if (rc != MPA_FILE_OK) read_failed(o.input, rc);

    const bool constant = info.bitrate_min_kbps == info.bitrate_max_kbps;
    const double duration = static_cast<double>(info.samples) / info.sample_rate;
    const unsigned long long ull_frames = info.frames, ull_samples = info.samples, ull_skipped = info.skipped_bytes,
                             ull_tags = info.tag_bytes, ull_differing = info.frames_differing;
    const bool change = info.format_change_offset != 0;
    const unsigned long long change_at = change ? info.format_change_offset - info.audio_offset : 0;
    static const char* const layer_names[] = {"", "I", "II", "III"};
    if (o.json) {
        std::printf("{\"file\": %s, \"layer\": %d, \"id\": %d, \"sampling_frequency\": %u, \"channels\": %u, "
                    "\"mode\": \"%s\", \"bitrate_constant\": %s, \"bitrate_kbps\": %.1f, \"bitrate_min_kbps\": %u, "
                    "\"bitrate_max_kbps\": %u, \"frames\": %llu, \"samples\": %llu, \"duration_s\": %.3f, "
                    "\"bytes_skipped\": %llu, \"tag_bytes\": %llu, \"info_frame\": %s, ",
                    json_string(o.input).c_str(), info.layer, info.id, info.sample_rate, info.channels,
                    mode_name(info.mode), constant ? "true" : "false", info.bitrate_average_kbps, info.bitrate_min_kbps,
                    info.bitrate_max_kbps, ull_frames, ull_samples, duration, ull_skipped, ull_tags,
                    info.has_info_frame ? "true" : "false");
        if (info.has_encoder_delay)
            std::printf("\"encoder_delay\": %u, \"encoder_padding\": %u, ", info.encoder_delay, info.encoder_padding);
        else
            std::printf("\"encoder_delay\": null, \"encoder_padding\": null, ");
        if (info.has_tag_frames)
            std::printf("\"info_frame_count\": %u, ", info.tag_frames);
        else
            std::printf("\"info_frame_count\": null, ");
        if (change)
            std::printf("\"format_change\": {\"byte\": %llu, \"sampling_frequency\": %u, \"channels\": %u}, ", change_at,
                        info.format_change_rate, info.format_change_channels);
        else
            std::printf("\"format_change\": null, ");
        std::printf("\"frames_differing\": %llu}\n", ull_differing);
    } else {
        std::printf("file:               %s\n", o.input.c_str());
        std::printf("layer:              %s\n", layer_names[info.layer & 3]);
        std::printf("ID:                 %d (%s)\n", info.id, info.id ? "MPEG-1" : "MPEG-2 lower sampling frequencies");
        std::printf("sampling frequency: %u Hz\n", info.sample_rate);
        std::printf("channels:           %u (%s)\n", info.channels, mode_name(info.mode));
        if (constant)
            std::printf("bitrate:            %u kbit/s (constant)\n", info.bitrate_min_kbps);
        else
            std::printf("bitrate:            %.1f kbit/s average (min %u, max %u)\n", info.bitrate_average_kbps,
                        info.bitrate_min_kbps, info.bitrate_max_kbps);
        std::printf("frames:             %llu%s\n", ull_frames, info.has_info_frame ? " (and a Xing/Info frame)" : "");
        std::printf("duration:           %.3f s (%llu samples per channel)\n", duration, ull_samples);
        std::printf("bytes skipped:      %llu\n", ull_skipped);
        std::printf("tag bytes:          %llu\n", ull_tags);
        if (info.has_encoder_delay)
            std::printf("gapless:            encoder delay %u, padding %u samples\n", info.encoder_delay,
                        info.encoder_padding);
        if (info.has_tag_frames && info.tag_frames != info.frames)
            std::printf("note:               the Xing/Info frame counts %u frames\n", info.tag_frames);
        if (info.frames_differing)
            std::printf("note:               %llu frames differ in layer, ID, sampling frequency or channels\n",
                        ull_differing);
    }
    check_stdout();
    if (change)
        fail(EXIT_FORMAT_CHANGE, "the stream changes from %u Hz, %u channel(s) to %u Hz, %u channel(s) at audio byte %llu",
             info.sample_rate, info.channels, info.format_change_rate, info.format_change_channels, change_at);
    return EXIT_OK;
}

}  // namespace
}  // namespace mpadec

extern "C" void mpadec_on_signal(int sig) {
    mpadec::remove_unfinished_output();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int main(int argc, char** argv) {
    using namespace mpadec;
    // A closed pipe shows up as a failed write, and a file-size limit as a write that fails with
    // EFBIG: both end through the normal error path.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Every other signal that ends the process by default takes the unfinished output's
    // temporary name with it, if it has one.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                    SIGXCPU})
        std::signal(sig, mpadec_on_signal);
    options o = parse_options(argc, argv);
    if (!o.info) {
        // Each input as a single run would decode it; the first failure ends the run.
        for (const std::string& input : o.inputs) {
            const std::string target = o.output.value_or(default_output(o, input));
            const int rc = decode(o, input, target);
            if (rc != EXIT_OK) return rc;
        }
        return EXIT_OK;
    }
    return info(o);
}
