// mpadec: decodes an MPEG audio stream to a WAV file or raw PCM, or describes it (--info), through
// the library's public interface only.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "tools/byte_source.h"
#include "tools/frame_kinds.h"
#include "tools/lame_tag.h"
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
    "       mpadec --info [--json] INPUT\n"
    "Decodes an MPEG-1/MPEG-2 Layer I, II or III stream to a WAV file. INPUT - is standard input.\n"
    "  -o, --output FILE  where to write (- for standard output); default: INPUT with .wav\n"
    "                     (.pcm with --raw) in place of its extension, or standard output for -\n"
    "  --raw              headerless 16-bit PCM in native byte order instead of WAV\n"
    "  --no-gapless       keep the encoder's delay and padding and the Xing/Info frame's samples\n"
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
    std::optional<std::string> output;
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

options parse_options(int argc, char** argv) {
    options o;
    bool have_input = false, no_more_options = false;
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
        if (have_input) fail(EXIT_USAGE, "more than one input given (%s)", a.c_str());
        o.input = a;
        have_input = true;
    }
    if (!have_input) fail(EXIT_USAGE, "no input given");
    if (o.json && !o.info) fail(EXIT_USAGE, "--json goes with --info");
    if (o.info && (o.output || o.raw)) fail(EXIT_USAGE, "--info writes no audio: drop -o and --raw");
    if (o.output && o.output->empty()) fail(EXIT_USAGE, "empty output file name");
    return o;
}

std::string default_output(const options& o) {
    if (o.input == "-") return "-";
    std::string ext = o.raw ? ".pcm" : ".wav";
    size_t slash = o.input.rfind('/');
    size_t dot = o.input.rfind('.');
    std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
                           ? o.input.substr(0, dot)
                           : o.input;
    std::string out = stem + ext;
    return out == o.input ? out + ext : out;
}

// The compressed bytes in front of the decoder: refilled in large pieces, so that the frame sync
// always sees far past the frame at hand, and keeping a little history behind the read position,
// so that the frame just decoded is still at hand (the decoder may have kept its start from the
// previous push).
class input_buffer {
public:
    static constexpr size_t HISTORY = 8192;  // more than the decoder's 5000-byte window
    static constexpr size_t CAPACITY = (size_t{256} << 10) + HISTORY;
    static constexpr size_t LOW_WATER = size_t{64} << 10;

    explicit input_buffer(byte_source& source) : source_(source), buf_(CAPACITY) {}

    void refill() {
        if (done_ || end_ - pos_ >= LOW_WATER) return;
        size_t drop = pos_ - std::min(pos_, HISTORY);
        std::memmove(buf_.data(), buf_.data() + drop, end_ - drop);
        base_ += drop;
        pos_ -= drop;
        end_ -= drop;
        while (end_ < buf_.size() && !done_) {
            size_t got = 0;
            std::string error;
            if (!source_.read(buf_.data() + end_, buf_.size() - end_, got, error))
                fail(EXIT_INPUT, "cannot read input: %s", error.c_str());
            if (got == 0) done_ = true;
            end_ += got;
        }
    }

    std::span<const uint8_t> ahead() const { return {buf_.data() + pos_, end_ - pos_}; }
    // The n bytes just passed, or an empty span when they are no longer held.
    std::span<const uint8_t> behind(size_t n) const {
        return n <= pos_ ? std::span<const uint8_t>(buf_.data() + pos_ - n, n) : std::span<const uint8_t>();
    }
    void advance(size_t n) { pos_ += std::min(n, end_ - pos_); }
    // Every byte of the input is in the buffer.
    bool source_done() const { return done_; }
    uint64_t position() const { return base_ + pos_; }

private:
    byte_source& source_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, end_ = 0;
    uint64_t base_ = 0;
    bool done_ = false;
};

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

// Drops `skip` sample frames at the start and holds back the last `hold` sample frames, which are
// dropped at the end.
class trimmer {
public:
    void configure(uint64_t skip, size_t hold) {
        skip_ = skip;
        hold_ = hold;
    }

    void push(std::span<const int16_t> pcm, int channels, pcm_sink& sink) {
        const size_t ch = static_cast<size_t>(channels);
        size_t frames = pcm.size() / ch;
        size_t drop = static_cast<size_t>(std::min<uint64_t>(skip_, frames));
        skip_ -= drop;
        pcm = pcm.subspan(drop * ch);
        if (hold_ == 0) {
            emit(pcm, sink);
            return;
        }
        pending_.insert(pending_.end(), pcm.begin(), pcm.end());
        if (pending_.size() > hold_ * ch) {
            size_t n = pending_.size() - hold_ * ch;
            emit({pending_.data(), n}, sink);
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

    // Writes what was held back for trimming at the end: the end is not where the padding is.
    void release(pcm_sink& sink) {
        emit(pending_, sink);
        pending_.clear();
    }

    uint64_t written() const { return written_; }

private:
    void emit(std::span<const int16_t> pcm, pcm_sink& sink) {
        std::string error;
        if (!sink.write(pcm, error)) write_failed(sink, error);
        written_ += pcm.size();
    }

    uint64_t skip_ = 0;
    size_t hold_ = 0;
    std::vector<int16_t> pending_;
    uint64_t written_ = 0;
};

[[noreturn]] void no_frames(const options& o, unsupported_kind kind) {
    if (kind == unsupported_kind::none) fail(EXIT_NO_FRAMES, "no MPEG audio frames found in %s", o.input.c_str());
    fail(EXIT_NO_FRAMES, "%s: %s", o.input.c_str(), unsupported_message(kind));
}

// The Info frame's frame count is a hint: the padding is trimmed only where the stream ends as the
// encoder ended it, that is with as many frames as it counted, or with fewer (some lost to damage
// on the way) but as many bytes as it wrote. A stream cut short, or one that goes on beyond the
// count, ends elsewhere. Without a count, the end is taken to be the encoder's.
bool padding_at_end(const lame_tag& tag, uint64_t audio_frames, uint64_t stream_bytes) {
    if (!tag.has_frames || tag.frames == audio_frames) return true;
    return audio_frames < tag.frames && tag.has_bytes && stream_bytes >= tag.bytes;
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

int decode(const options& o, byte_source& source) {
    qv_dec_mpa::decoder dec;
    if (!dec) fail(EXIT_INTERNAL, "cannot create a decoder");
    const std::string target = o.output.value_or(default_output(o));
    if (target == "-" && ::isatty(1)) fail(EXIT_USAGE, "refusing to write audio to a terminal; use -o FILE");
    if (same_regular_file(o.input, target))
        fail(EXIT_USAGE, "the output %s is the input file; refusing to overwrite it",
             target == "-" ? "(standard output)" : target.c_str());
    pcm_sink sink;
    std::string error;
    if (!sink.open(target, o.raw ? container::raw : container::wav, error))
        fail(EXIT_OUTPUT, "cannot write %s", error.c_str());

    input_buffer in(source);
    progress bar(!o.quiet, source.audio_size());
    trimmer trim;
    lame_tag tag;
    bool first = true;
    int channels = 0, rate = 0;
    uint64_t clipped = 0, audio_frames = 0;
    std::optional<unsupported_kind> kind;
    for (;;) {
        in.refill();
        if (!kind) kind = find_unsupported_frames(in.ahead());
        qv_dec_mpa::feed_result r = dec.feed(in.ahead());
        in.advance(r.consumed);
        if (!r.frame_ready) {
            // Without a frame the push was used up; at the end of the input that is the end.
            if (in.source_done()) break;
            continue;
        }
        const audio_format_info* f = dec.format();
        clipped += dec.stats().last_clipped;
        if (first) {
            first = false;
            channels = f->channels;
            rate = f->sample_rate;
            sink.set_format(channels, rate);
            if (o.gapless && f->layer_number == 3) {
                tag = parse_lame_tag(in.behind(static_cast<size_t>(f->frame_length)));
                if (tag.has_delay) {
                    // The decoder's own delay comes on top of the encoder's at the start and
                    // cancels part of the padding at the end.
                    int end_trim = std::max(0, tag.encoder_padding - LAYER3_DECODER_DELAY);
                    trim.configure(static_cast<uint64_t>(tag.encoder_delay + LAYER3_DECODER_DELAY),
                                   static_cast<size_t>(end_trim));
                }
                // The Xing/Info frame carries no audio.
                if (tag.present) continue;
            }
        } else if (f->channels != channels || f->sample_rate != rate) {
            fail(EXIT_FORMAT_CHANGE,
                 "the stream changes from %d Hz, %d channel(s) to %d Hz, %d channel(s) at audio byte %llu; stopped",
                 rate, channels, f->sample_rate, f->channels,
                 static_cast<unsigned long long>(in.position() - static_cast<uint64_t>(f->frame_length)));
        }
        ++audio_frames;
        trim.push(r.pcm, channels, sink);
        bar.update(in.position(), static_cast<double>(trim.written()) / channels / rate);
    }
    bar.clear();
    const decode_stats& st = dec.stats();
    if (st.frames_decoded == 0) no_frames(o, kind.value_or(unsupported_kind::none));
    // The padding is at the end of the stream the Info frame counted; a stream cut short (or one
    // that goes on) ends elsewhere, and what was held back for it is audio.
    if (!padding_at_end(tag, audio_frames, source.delivered())) trim.release(sink);
    if (!sink.finish(error)) write_failed(sink, error);
    if (o.verbose) {
        uint64_t per_channel = trim.written() / static_cast<uint64_t>(channels);
        std::fprintf(stderr,
                     "mpadec: %llu frames decoded, %llu failed, %llu bytes skipped, %llu tag bytes, %llu samples clipped\n",
                     static_cast<unsigned long long>(st.frames_decoded), static_cast<unsigned long long>(st.frames_failed),
                     static_cast<unsigned long long>(st.bytes_skipped),
                     static_cast<unsigned long long>(source.tag_bytes()), static_cast<unsigned long long>(clipped));
        std::fprintf(stderr, "mpadec: %llu samples per channel written, %d channel(s), %d Hz, %.3f s",
                     static_cast<unsigned long long>(per_channel), channels, rate,
                     static_cast<double>(per_channel) / rate);
        if (tag.has_delay)
            std::fprintf(stderr, "; gapless: encoder delay %d, padding %d\n", tag.encoder_delay, tag.encoder_padding);
        else
            std::fprintf(stderr, "%s\n", tag.present ? "; Xing/Info frame dropped" : "");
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

int info(const options& o, byte_source& source) {
    qv_dec_mpa::scanner sc;
    if (!sc) fail(EXIT_INTERNAL, "cannot create a decoder");
    input_buffer in(source);
    audio_format_info first{};
    bool have_first = false, info_frame = false;
    lame_tag tag;
    uint64_t frames = 0, skipped = 0, differing = 0;
    int min_kbps = 0, max_kbps = 0;
    double sum_kbps = 0;
    std::optional<unsupported_kind> kind;
    // Where the sampling frequency or channel count first changes, as decoding would stop there.
    std::optional<uint64_t> change_at;
    audio_format_info changed{};
    for (;;) {
        in.refill();
        if (!kind) kind = find_unsupported_frames(in.ahead());
        std::span<const uint8_t> ahead = in.ahead();
        if (ahead.empty()) break;
        qv_dec_mpa::scan_result r = sc.find(ahead);
        if (!r.found) {
            skipped += r.consumed;
            in.advance(r.consumed);
            // Fewer than four bytes are left when the whole input has been searched.
            if (in.source_done()) {
                skipped += in.ahead().size();
                break;
            }
            continue;
        }
        const audio_format_info f = *sc.format();
        const size_t length = static_cast<size_t>(f.frame_length);
        if (r.header_offset + length > ahead.size()) {
            skipped += r.header_offset;
            in.advance(r.header_offset);
            if (!in.source_done()) continue;  // found again after the refill
            skipped += in.ahead().size();     // a truncated last frame
            break;
        }
        skipped += r.header_offset;
        const uint64_t frame_at = in.position() + r.header_offset;
        in.advance(r.header_offset + length);
        if (!have_first && !info_frame && f.layer_number == 3) {
            tag = parse_lame_tag(ahead.subspan(r.header_offset, length));
            if (tag.present) {
                info_frame = true;
                first = f;
                continue;
            }
        }
        if (!have_first) {
            first = f;
            have_first = true;
            min_kbps = max_kbps = f.bitrate_kbps;
        } else if (f.layer_number != first.layer_number || f.id != first.id || f.sample_rate != first.sample_rate ||
                   f.channels != first.channels) {
            ++differing;
            if (!change_at && (f.sample_rate != first.sample_rate || f.channels != first.channels)) {
                change_at = frame_at;
                changed = f;
            }
        }
        ++frames;
        min_kbps = std::min(min_kbps, f.bitrate_kbps);
        max_kbps = std::max(max_kbps, f.bitrate_kbps);
        sum_kbps += f.bitrate_kbps;
    }
    if (!have_first && !info_frame) no_frames(o, kind.value_or(unsupported_kind::none));

    // The frames counted, trimmed as decoding trims them: the Info frame's count is only a hint.
    const uint64_t spf = static_cast<uint64_t>(first.samples_per_frame);
    uint64_t samples = frames * spf;
    if (!o.gapless) {
        samples += info_frame ? spf : 0;
    } else if (tag.has_delay) {
        const uint64_t start = static_cast<uint64_t>(tag.encoder_delay + LAYER3_DECODER_DELAY);
        const uint64_t end = padding_at_end(tag, frames, source.delivered())
                                 ? static_cast<uint64_t>(std::max(0, tag.encoder_padding - LAYER3_DECODER_DELAY))
                                 : 0;
        samples = samples > start + end ? samples - start - end : 0;
    }
    const double duration = static_cast<double>(samples) / first.sample_rate;
    const bool constant = min_kbps == max_kbps;
    const double average = frames ? sum_kbps / static_cast<double>(frames) : 0.0;
    const unsigned long long ull_frames = frames, ull_samples = samples, ull_skipped = skipped,
                             ull_tags = source.tag_bytes(), ull_differing = differing;
    static const char* const layer_names[] = {"", "I", "II", "III"};
    if (o.json) {
        std::printf("{\"file\": %s, \"layer\": %d, \"id\": %d, \"sampling_frequency\": %d, \"channels\": %d, "
                    "\"mode\": \"%s\", \"bitrate_constant\": %s, \"bitrate_kbps\": %.1f, \"bitrate_min_kbps\": %d, "
                    "\"bitrate_max_kbps\": %d, \"frames\": %llu, \"samples\": %llu, \"duration_s\": %.3f, "
                    "\"bytes_skipped\": %llu, \"tag_bytes\": %llu, \"info_frame\": %s, ",
                    json_string(o.input).c_str(), first.layer_number, first.id, first.sample_rate, first.channels,
                    mode_name(first.mode), constant ? "true" : "false", average, min_kbps, max_kbps, ull_frames,
                    ull_samples, duration, ull_skipped, ull_tags, info_frame ? "true" : "false");
        if (tag.has_delay)
            std::printf("\"encoder_delay\": %d, \"encoder_padding\": %d, ", tag.encoder_delay, tag.encoder_padding);
        else
            std::printf("\"encoder_delay\": null, \"encoder_padding\": null, ");
        if (tag.has_frames)
            std::printf("\"info_frame_count\": %u, ", tag.frames);
        else
            std::printf("\"info_frame_count\": null, ");
        if (change_at)
            std::printf("\"format_change\": {\"byte\": %llu, \"sampling_frequency\": %d, \"channels\": %d}, ",
                        static_cast<unsigned long long>(*change_at), changed.sample_rate, changed.channels);
        else
            std::printf("\"format_change\": null, ");
        std::printf("\"frames_differing\": %llu}\n", ull_differing);
    } else {
        std::printf("file:               %s\n", o.input.c_str());
        std::printf("layer:              %s\n", layer_names[first.layer_number & 3]);
        std::printf("ID:                 %d (%s)\n", first.id, first.id ? "MPEG-1" : "MPEG-2 lower sampling frequencies");
        std::printf("sampling frequency: %d Hz\n", first.sample_rate);
        std::printf("channels:           %d (%s)\n", first.channels, mode_name(first.mode));
        if (constant)
            std::printf("bitrate:            %d kbit/s (constant)\n", min_kbps);
        else
            std::printf("bitrate:            %.1f kbit/s average (min %d, max %d)\n", average, min_kbps, max_kbps);
        std::printf("frames:             %llu%s\n", ull_frames, info_frame ? " (and a Xing/Info frame)" : "");
        std::printf("duration:           %.3f s (%llu samples per channel)\n", duration, ull_samples);
        std::printf("bytes skipped:      %llu\n", ull_skipped);
        std::printf("tag bytes:          %llu\n", ull_tags);
        if (tag.has_delay)
            std::printf("gapless:            encoder delay %d, padding %d samples\n", tag.encoder_delay,
                        tag.encoder_padding);
        if (tag.has_frames && tag.frames != frames)
            std::printf("note:               the Xing/Info frame counts %u frames\n", tag.frames);
        if (differing)
            std::printf("note:               %llu frames differ in layer, ID, sampling frequency or channels\n",
                        ull_differing);
    }
    check_stdout();
    if (change_at)
        fail(EXIT_FORMAT_CHANGE, "the stream changes from %d Hz, %d channel(s) to %d Hz, %d channel(s) at audio byte %llu",
             first.sample_rate, first.channels, changed.sample_rate, changed.channels,
             static_cast<unsigned long long>(*change_at));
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
    byte_source source;
    std::string error;
    if (!source.open(o.input, error))
        fail(EXIT_INPUT, "cannot read %s: %s", o.input == "-" ? "standard input" : o.input.c_str(), error.c_str());
    return o.info ? info(o, source) : decode(o, source);
}
