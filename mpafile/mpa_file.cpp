// The C interface: opening, information, tags, sequential reading with the gapless trim and the
// format-change event, and seeking.

#include <cerrno>
#include <cstring>

#include "mpafile/file_handle.h"
#include "mpafile/frame_check.h"
#include "mpafile/lame_tag.h"
#include "mpafile/stream_tags.h"

namespace mpafile {
namespace {

// Leading ID3v2 tags (several in a row), and for a seekable source the tags at the end.
int find_tags(mpa_file& f) {
    // A stream's leading tags are skipped as they pass (stream_source).
    if (!f.seekable) return stream_audio_begin(*f.src, f.audio_begin);
    // Each pass tests for one tag at pos and steps over it, so tags in a row are all listed, in
    // source order. The loop ends at the first bytes that are no tag, or when too few are left to
    // probe.
    uint64_t pos = 0;
    for (;;) {
        uint8_t head[mpafile::LEADING_TAG_PROBE];
        // This cannot wrap below zero: cut is at most source_size - pos, so pos never passes the
        // end of the source.
        if (f.source_size - pos < sizeof head) break;
        if (!read_exact(*f.src, pos, head, sizeof head)) return MPA_FILE_ERR_READ;
        const uint64_t length = mpafile::leading_tag_length(head);
        if (length == 0) break;
        // A tag may declare more bytes than the source has. Cutting it keeps pos within the source
        // and bounds the buffer that read_tag_fields later allocates from this size.
        const uint64_t cut = std::min(length, f.source_size - pos);
        // Byte 3 of an ID3v2 header, right after the letters "ID3", is the major version.
        f.tags.push_back(mpa_file_tag{MPA_FILE_TAG_ID3V2, head[3], pos, cut});
        pos += cut;
    }
    f.audio_begin = pos;
    f.audio_end = mpafile::strip_trailing_tags(
        pos, f.source_size, [&f](uint64_t at, uint8_t* dst, size_t n) { return read_exact(*f.src, at, dst, n); },
        [&f](int kind, uint64_t offset, uint64_t size) { f.tags.push_back(mpa_file_tag{kind, 0, offset, size}); });
    return MPA_FILE_OK;
}

// Declared ahead because probe_first_frame calls it before its definition.
void read_first_frame(mpa_file& f, const audio_format_info& format, uint64_t offset, std::span<const uint8_t> frame);

// Text and pictures: the leading ID3v2 tags first, then an ID3v1 tag at the very end.
int read_tag_fields(mpa_file& f) {
    for (const mpa_file_tag& t : f.tags) {
        // Only tags in front of the audio are parsed here, so an ID3v2 entry at or past
        // audio_begin stays listed in f.tags without adding any fields.
        if (t.kind != MPA_FILE_TAG_ID3V2 || t.offset >= f.audio_begin) continue;
        std::vector<uint8_t> tag(static_cast<size_t>(t.size));
        if (!read_exact(*f.src, t.offset, tag.data(), tag.size())) return MPA_FILE_ERR_READ;
        const size_t before = f.fields.pictures.size();
        read_id3v2(tag, f.fields);
        // Offsets of the pictures this tag added change from tag-relative to source-relative: 50
        // in a tag at 1000 becomes 1050. Starting at `before` keeps earlier tags' pictures from
        // being shifted twice, and an offset of 0 is left as it is.
        for (size_t i = before; i < f.fields.pictures.size(); ++i)
            if (f.fields.pictures[i].offset != 0) f.fields.pictures[i].offset += t.offset;
    }
    // An ID3v1 tag fills the last 128 bytes. They are parsed only if find_tags has already put
    // them outside the audio; the size test comes first so that the subtraction cannot wrap.
    if (f.source_size >= 128 && f.audio_end <= f.source_size - 128) {
        uint8_t tag[128];
        if (!read_exact(*f.src, f.source_size - 128, tag, sizeof tag)) return MPA_FILE_ERR_READ;
        read_id3v1(tag, f.fields);
    }
    return MPA_FILE_OK;
}

// The first frame: its format and, for Layer III, the Xing/Info record and the gapless trim.
int probe_first_frame(mpa_file& f) {
    byte_window win(*f.src, f.audio_begin, f.audio_end);
    qv_dec_mpa::scanner sc;
    if (!sc) return MPA_FILE_ERR_DECODER;
    uint64_t pos = f.audio_begin;
    for (;;) {
        std::span<const uint8_t> ahead;
        int rc = win.at(pos, byte_window::LOOK_AHEAD, ahead);
        if (rc != MPA_FILE_OK) return rc;
        // Fewer than 4 bytes cannot hold a frame header, so the search has reached the end of the
        // audio without a frame.
        if (ahead.size() < 4) return MPA_FILE_ERR_NO_AUDIO;
        qv_dec_mpa::scan_result r = sc.find(ahead);
        if (!r.found) {
            // Without progress the same bytes would be searched forever, so this too counts as no
            // audio.
            if (r.consumed == 0) return MPA_FILE_ERR_NO_AUDIO;
            pos += r.consumed;
            continue;
        }
        const size_t length = static_cast<size_t>(sc.format()->frame_length);
        std::span<const uint8_t> frame;
        // header_offset is relative to `ahead`, not to the source. If the frame runs past the
        // look-ahead, the span stays empty, and read_first_frame then records the format and
        // offset but looks for no Xing/Info record.
        if (r.header_offset + length <= ahead.size()) frame = ahead.subspan(r.header_offset, length);
        read_first_frame(f, *sc.format(), pos + r.header_offset, frame);
        return MPA_FILE_OK;
    }
}

// Fills in what is known from the first frame and derives the trim from it. Seekable sources get
// here while opening; streams get here from decode_more or from ensure_index, whichever sees the
// first frame. Setting f.probed keeps decode_more from running it again on a later frame.
void read_first_frame(mpa_file& f, const audio_format_info& format, uint64_t offset, std::span<const uint8_t> frame) {
    f.first = format;
    f.first_offset = offset;
    f.probed = true;
    if (format.layer_number == 3 && !frame.empty()) {
        const frame_facts facts = check_frame(frame.data(), frame.size());
        const mpafile::lame_tag tag = mpafile::parse_lame_tag(frame);
        // Only a frame that decodes (the first of the stream, so with main_data_begin 0) is
        // the first frame of the output.
        if (tag.present && facts.side_info_ok && facts.crc_ok && facts.main_data_begin == 0) {
            f.info_frame = true;
            f.has_tag_frames = tag.has_frames;
            f.tag_frames = tag.frames;
            f.has_tag_bytes = tag.has_bytes;
            f.tag_stream_bytes = tag.bytes;
            f.has_delay = tag.has_delay;
            f.encoder_delay = static_cast<uint32_t>(tag.encoder_delay);
            f.encoder_padding = static_cast<uint32_t>(tag.encoder_padding);
        }
    }
    // f.lead and f.tail count samples per channel of the untrimmed decode. An Info frame without a
    // delay record still gives a lead of one frame, which drops the Info frame's own output.
    if (!(f.flags & MPA_FILE_NO_GAPLESS) && f.info_frame) {
        f.lead = static_cast<uint64_t>(f.first.samples_per_frame);
        if (f.has_delay) {
            // With 1152 samples per frame and an encoder delay of 576, the lead is 1152 + 576 +
            // 529 = 2257.
            f.lead += f.encoder_delay + LAYER3_DECODER_DELAY;
            // The decoder delay shifts the signal 529 samples later, into the padding, so only the
            // rest is trimmed: padding of 1000 gives a tail of 471, and padding of 529 or less
            // gives 0.
            f.tail = f.encoder_padding > LAYER3_DECODER_DELAY ? f.encoder_padding - LAYER3_DECODER_DELAY : 0;
        }
    }
}

// Takes over the source, so every early return destroys it together with the half-built handle.
// *out is written only on success; the open functions have set it to null before.
int finish_open(std::unique_ptr<source> src, uint32_t flags, mpa_file** out) {
    if (flags & ~static_cast<uint32_t>(MPA_FILE_NO_GAPLESS)) return MPA_FILE_ERR_ARGUMENT;
    std::unique_ptr<mpa_file> f(new (std::nothrow) mpa_file);
    if (!f) return MPA_FILE_ERR_NO_MEMORY;
    // The wrapper is given the address of f->tags, so the handle has to exist before the stream is
    // wrapped and must stay at that address.
    if (!src->seekable()) src = stream_source(std::move(src), &f->tags);
    f->src = std::move(src);
    f->flags = flags;
    f->seekable = f->src->seekable();
    uint64_t size = 0;
    if (f->src->size(size)) f->source_size = size;
    if (f->seekable) f->audio_end = f->source_size;
    // The order matters: read_tag_fields needs the tag list and audio bounds that find_tags sets,
    // and probe_first_frame starts at audio_begin. A stream skips both later steps, since they
    // would use up its data; its first frame is probed when it is decoded or scanned.
    int rc = find_tags(*f);
    if (rc == MPA_FILE_OK && f->seekable) rc = read_tag_fields(*f);
    if (rc == MPA_FILE_OK && f->seekable) rc = probe_first_frame(*f);
    if (rc != MPA_FILE_OK) return rc;
    *out = f.release();
    return MPA_FILE_OK;
}

uint64_t untrimmed_total(const mpa_file& f) { return f.index.total_samples(); }

// The Xing/Info frame count is a hint: the padding is at the end only where the stream ends as the
// encoder ended it, with as many frames as it counted, or with fewer (lost to damage on the way)
// but as many bytes as it wrote. A stream cut short, or one going on past the count, ends
// elsewhere. Without a count the end is the encoder's.
bool padding_at_end(const mpa_file& f, uint64_t audio_frames, uint64_t stream_bytes) {
    // With a count of 1000, a stream of 1000 frames passes, 1001 frames fail, and 998 pass only if
    // the stream has at least the bytes the tag states.
    if (!f.has_tag_frames || f.tag_frames == audio_frames) return true;
    return audio_frames < f.tag_frames && f.has_tag_bytes && stream_bytes >= f.tag_stream_bytes;
}

// Adds the feeder's failure counts to the handle's totals before destroying it, so that
// mpa_file_get_stats still covers feeders replaced by a seek.
void close_feeder(mpa_file& f) {
    if (f.feeder) {
        f.feeder_frames_failed += f.feeder->stats().frames_failed;
        f.feeder_bytes_skipped += f.feeder->stats().bytes_skipped;
    }
    f.feeder.reset();
}

// Leaves last_format and have_format alone, so a seek into a part with another format is still
// reported by the next read. The caller must set tell and decoded_pos itself.
void reset_reading(mpa_file& f) {
    close_feeder(f);
    f.held.clear();
    f.held_samples = 0;
    f.ended = false;
}

int start_feeder(mpa_file& f, uint64_t offset) {
    close_feeder(f);
    f.feeder = std::make_unique<frame_feeder>(*f.src, offset, f.audio_end);
    return f.feeder->ok() ? MPA_FILE_OK : MPA_FILE_ERR_DECODER;
}

// Keeps samples [begin, end) of a decoded frame whose first sample is `at` for the reader.
void hold(mpa_file& f, const decoded_frame& d, uint64_t at, uint64_t begin, uint64_t end) {
    // All positions here are in untrimmed samples per channel, and [begin, end) must lie inside
    // the frame unless it is empty. A frame that falls wholly in the trimmed part gives begin >=
    // end and is not queued.
    if (begin >= end) return;
    mpa_file::held_frame h;
    h.pcm.assign(d.pcm.begin() + static_cast<ptrdiff_t>((begin - at) * d.channels),
                 d.pcm.begin() + static_cast<ptrdiff_t>((end - at) * d.channels));
    h.sample_rate = d.sample_rate;
    h.channels = d.channels;
    h.next = 0;
    // held_samples is the number of undelivered samples per channel over the whole queue. Each
    // place that adds, delivers or drops samples must keep it in step, because releasable relies
    // on it.
    f.held_samples += end - begin;
    f.held.push_back(std::move(h));
}

// Decodes one more frame into the held queue, trimming what lies outside the output.
int decode_more(mpa_file& f) {
    // Returns 1 after a decoded frame, 0 at the end and a negative code on failure. A result of 1
    // does not mean that samples were queued, as the frame may be trimmed away, so callers loop.
    // Without a feeder, decoding starts at the beginning of the audio; after a seek the feeder is
    // already in place.
    if (!f.feeder && !f.ended) {
        int rc = start_feeder(f, f.audio_begin);
        if (rc != MPA_FILE_OK) return rc;
        f.decoded_pos = 0;
    }
    if (f.ended) return 0;
    decoded_frame d;
    int rc = f.feeder->next(d);
    if (rc < 0) return rc;
    if (rc == 0) {
        f.ended = true;
        // A stream's end is known only now: drop the padding, if the stream holds what the Xing
        // record counts.
        if (!f.indexed && f.tail > 0 && padding_at_end(f, f.frames_after_info, f.feeder->position() - f.audio_begin)) {
            // The tail can span several held frames, so it is taken from the back of the queue: a
            // tail of 1500 over full frames of 1152 removes the last one and cuts 348 samples from
            // the one before.
            uint64_t drop = f.tail;
            while (drop > 0 && !f.held.empty()) {
                mpa_file::held_frame& h = f.held.back();
                // Only undelivered samples may be cut; those before h.next have already gone to
                // the reader.
                const uint64_t left = h.samples() - h.next;
                const uint64_t cut = std::min(drop, left);
                h.pcm.resize(h.pcm.size() - static_cast<size_t>(cut) * h.channels);
                drop -= cut;
                f.held_samples -= cut;
                if (h.samples() == h.next) f.held.pop_back();
            }
        }
        return 0;
    }
    // Reached unprobed only on a stream that was not scanned. It has to run before hold below,
    // because it sets the lead that trims this same frame.
    if (!f.probed) {
        // As on a seekable source, only the first frame found can be the Xing/Info frame: not
        // one that decodes after others failed.
        const audio_format_info format = *f.feeder->format();
        const bool first_found = f.feeder->stats().frames_failed == 0;
        read_first_frame(f, format, d.offset, first_found ? f.feeder->frame_bytes(d) : std::span<const uint8_t>());
    }
    ++f.stats.frames_decoded;
    f.stats.samples_clipped += d.clipped;
    // decoded_pos advances by the whole frame, trimmed or not, so it stays comparable with f.lead
    // and output_limit.
    const uint64_t at = f.decoded_pos, n = d.samples();
    f.decoded_pos += n;
    if (f.info_frame && at == 0 && d.offset == f.first_offset) {
        // the Xing/Info frame: output only without gapless trimming
    } else if (f.info_frame) {
        // The tag's count leaves out the Info frame itself, so this count does too; padding_at_end
        // compares the two at the end of the stream.
        ++f.frames_after_info;
    }
    // With a lead of 2257, the frame at 0 keeps nothing and the one at 1152, ending at 2304, keeps
    // its last 47 samples. Once indexed, the end is known and cut here; otherwise everything is
    // kept and the tail is dropped at the end.
    hold(f, d, at, std::max(at, f.lead), f.indexed ? std::min(at + n, output_limit(f)) : at + n);
    return 1;
}

// Samples that may be delivered now: a stream holds back its possible padding until the end.
uint64_t releasable(const mpa_file& f) {
    // With a tail of 471 and 1152 samples held, 681 may go out; with 400 held, none may, and the
    // reader has to decode more.
    if (f.indexed || f.ended || f.tail == 0) return f.held_samples;
    return f.held_samples > f.tail ? f.held_samples - f.tail : 0;
}

}  // namespace

int ensure_index(mpa_file& f) {
    if (f.indexed) return MPA_FILE_OK;
    // Scanning uses up a stream, so it is possible only before anything has been decoded from it,
    // and only once.
    if (!f.seekable && (f.feeder || f.probed || f.ended || f.scanned)) return MPA_FILE_ERR_NOT_SEEKABLE;
    if (!f.seekable) f.scanned = true;  // read to its end, whatever the outcome
    int rc = f.index.build(*f.src, f.audio_begin, f.audio_end);
    if (rc != MPA_FILE_OK) return rc;
    f.indexed = true;
    if (!f.seekable) {
        // A stream's first frame and end are known from the scan alone.
        f.audio_end = f.index.end();
        // Must come before the count check below, which needs the tag's counts and may clear the
        // tail set here.
        read_first_frame(f, f.index.first_format(), f.index.frames().front().offset, f.index.first_bytes());
    }
    if (f.info_frame && f.has_tag_frames) {
        // Counts what the tag counts: frames that decode, without the Info frame. If the stream
        // does not end where the encoder ended it, its last samples are signal and not padding, so
        // the tail is cleared and nothing is cut there.
        uint64_t frames = 0;
        for (const index_entry& e : f.index.frames())
            if (e.decodes && e.offset != f.first_offset) ++frames;
        if (!padding_at_end(f, frames, f.audio_end - f.audio_begin)) f.tail = 0;
    }
    return MPA_FILE_OK;
}

// The end of the output in untrimmed samples, with the lead still included. Valid only once the
// index is built.
uint64_t output_limit(const mpa_file& f) {
    const uint64_t total = untrimmed_total(f);
    return total > f.tail ? total - f.tail : 0;
}

// The length of the output as the caller sees it. An untrimmed total of 100000 with a tail of 471
// and a lead of 2257 gives 99529, then 97272; a stream shorter than its trim gives 0.
uint64_t trimmed_total(const mpa_file& f) {
    const uint64_t limit = output_limit(f);
    return limit > f.lead ? limit - f.lead : 0;
}

}  // namespace mpafile

using namespace mpafile;

extern "C" {

// Returns string literals, which the caller must not free.
const char* mpa_file_error_text(int code) {
    switch (code) {
        case MPA_FILE_OK: return "success";
        case MPA_FILE_FORMAT_CHANGED: return "the sampling frequency or channel count changes here";
        case MPA_FILE_ERR_ARGUMENT: return "invalid argument";
        case MPA_FILE_ERR_OPEN: return "the file cannot be opened";
        case MPA_FILE_ERR_READ: return "reading the source failed";
        case MPA_FILE_ERR_NOT_SEEKABLE: return "the source cannot seek";
        case MPA_FILE_ERR_NO_AUDIO: return "no MPEG audio frames found";
        case MPA_FILE_ERR_NO_MEMORY: return "out of memory";
        case MPA_FILE_ERR_DECODER: return "the decoder could not be created";
        case MPA_FILE_ERR_THREAD: return "a thread could not be started";
        case MPA_FILE_ERR_ABORTED: return "stopped by the caller";
        case MPA_FILE_ERR_BUFFER: return "the buffer cannot hold one sample";
        default: return "unknown error";
    }
}

const char* mpa_file_version(void) { return QV_MPA_FILE_VERSION; }


int mpa_file_open_path(const char* path, uint32_t flags, mpa_file** out) {
    if (out == nullptr) return MPA_FILE_ERR_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return MPA_FILE_ERR_ARGUMENT;
    std::unique_ptr<source> src;
    int rc = open_path_source(path, src);
    if (rc != MPA_FILE_OK) return rc;
    return finish_open(std::move(src), flags, out);
}

int mpa_file_open_memory(const void* data, size_t size, uint32_t flags, mpa_file** out) {
    if (out == nullptr) return MPA_FILE_ERR_ARGUMENT;
    *out = nullptr;
    // A null pointer is accepted for an empty buffer only.
    if (data == nullptr && size > 0) return MPA_FILE_ERR_ARGUMENT;
    return finish_open(memory_source(data, size), flags, out);
}

int mpa_file_open_io(const mpa_file_io* io, void* user, uint32_t flags, mpa_file** out) {
    if (out == nullptr) return MPA_FILE_ERR_ARGUMENT;
    *out = nullptr;
    if (io == nullptr || io->read == nullptr) {
        // No source will be made to own `user`, so it is closed here at once.
        if (io != nullptr && io->close != nullptr) io->close(user);
        return MPA_FILE_ERR_ARGUMENT;
    }
    std::unique_ptr<source> src = io_source(*io, user);
    return finish_open(std::move(src), flags, out);
}

void mpa_file_close(mpa_file* file) { delete file; }

// On a stream this reads to the end, after which mpa_file_read refuses to run.
int mpa_file_scan(mpa_file* file) {
    if (file == nullptr) return MPA_FILE_ERR_ARGUMENT;
    return ensure_index(*file);
}

int mpa_file_get_info(mpa_file* file, mpa_file_info* info) {
    // struct_size is an input: the caller sets it to the size of the structure it was built with.
    // It has to cover at least its own four bytes.
    if (file == nullptr || info == nullptr || info->struct_size < sizeof(uint32_t)) return MPA_FILE_ERR_ARGUMENT;
    mpa_file& f = *file;
    mpa_file_info i{};
    // Only this many bytes are copied out at the end, so a caller with a shorter structure gets
    // the leading fields and nothing is written past its end. The value returned tells it how much
    // was filled in.
    i.struct_size = info->struct_size < sizeof i ? info->struct_size : static_cast<uint32_t>(sizeof i);
    if (f.seekable) {
        int rc = ensure_index(f);
        if (rc != MPA_FILE_OK) return rc;
    }
    // A stream is described by its first frame, decoded now and kept for the first read.
    while (!f.seekable && !f.probed && !f.ended && !f.scanned) {
        int rc = decode_more(f);
        if (rc < 0) return rc;
    }
    const audio_format_info& first = f.first;
    i.layer = first.layer_number;
    i.id = first.id;
    i.mode = first.mode;
    i.sample_rate = static_cast<uint32_t>(first.sample_rate);
    i.channels = static_cast<uint32_t>(first.channels);
    i.samples_per_frame = static_cast<uint32_t>(first.samples_per_frame);
    i.has_info_frame = f.info_frame;
    // Reported only with a delay record, although an Info frame without one is still dropped from
    // the output.
    i.gapless = !(f.flags & MPA_FILE_NO_GAPLESS) && f.has_delay;
    i.encoder_delay = f.encoder_delay;
    i.encoder_padding = f.encoder_padding;
    i.has_encoder_delay = f.has_delay;
    i.has_tag_frames = f.has_tag_frames;
    i.tag_frames = f.tag_frames;
    i.source_size = f.source_size;
    i.audio_offset = f.audio_begin;
    i.audio_end = f.seekable ? f.audio_end : 0;
    for (const mpa_file_tag& t : f.tags) i.tag_bytes += t.size;
    if (f.indexed) {
        i.exact = 1;
        uint64_t sum = 0;
        uint32_t rate = 0, channels = 0;
        bool first_audio = true;
        double duration = 0;
        const uint64_t limit = output_limit(f);
        for (const index_entry& e : f.index.frames()) {
            if (!e.decodes) continue;
            // Duration by format: the part of this frame inside the trimmed output.
            const uint64_t b = std::max(e.position, f.lead), x = std::min(e.position + e.samples, limit);
            // Summed frame by frame because the sample rate may change within the file, so
            // dividing the total by one rate would be wrong.
            if (x > b) duration += static_cast<double>(x - b) / e.sample_rate;
            // Skipped only after the duration step: without gapless trimming the Info frame's
            // samples are part of the output and take time, but it is not counted as an audio
            // frame.
            if (f.info_frame && e.offset == f.first_offset) continue;
            if (first_audio) {
                // Replaces the values taken from f.first, which may describe the Info frame, with
                // those of the first audio frame.
                i.layer = e.layer;
                i.id = e.id;
                i.mode = e.mode;
                i.sample_rate = rate = e.sample_rate;
                i.channels = channels = e.channels;
                i.samples_per_frame = e.samples;
                // Seeds both bounds; a minimum left at 0 could not rise to the real value.
                i.bitrate_min_kbps = i.bitrate_max_kbps = e.bitrate_kbps;
                first_audio = false;
            } else if (e.sample_rate != rate || e.channels != channels) {
                // Counts changes from one frame to the next, while frames_differing below compares
                // with the first audio frame. Single frames at 44100, 48000 and 44100 give two
                // changes but one differing frame.
                ++i.format_changes;
                rate = e.sample_rate;
                channels = e.channels;
            }
            if (e.layer != i.layer || e.id != i.id || e.sample_rate != i.sample_rate || e.channels != i.channels) {
                ++i.frames_differing;
                // An offset of 0 can stand for "none yet", since a differing frame has at least
                // one frame before it.
                if (i.format_change_offset == 0 && (e.sample_rate != i.sample_rate || e.channels != i.channels)) {
                    i.format_change_offset = e.offset;
                    i.format_change_rate = e.sample_rate;
                    i.format_change_channels = e.channels;
                }
            }
            ++i.frames;
            sum += e.bitrate_kbps;
            i.bitrate_min_kbps = std::min<uint32_t>(i.bitrate_min_kbps, e.bitrate_kbps);
            i.bitrate_max_kbps = std::max<uint32_t>(i.bitrate_max_kbps, e.bitrate_kbps);
        }
        // Adding half the count rounds to the nearest: a sum of 386 over 3 frames gives 387 / 3 =
        // 129, with the exact 128.67 in the average.
        i.bitrate_kbps = i.frames ? static_cast<uint32_t>((sum + i.frames / 2) / i.frames) : 0;
        i.bitrate_average_kbps = i.frames ? static_cast<double>(sum) / static_cast<double>(i.frames) : 0.0;
        i.samples = trimmed_total(f);
        i.duration_seconds = duration;
        i.skipped_bytes = f.index.skipped_bytes();
    } else {
        i.exact = 0;
        i.bitrate_kbps = i.bitrate_min_kbps = i.bitrate_max_kbps = static_cast<uint32_t>(first.bitrate_kbps);
        if (f.has_tag_frames) {
            i.frames = f.tag_frames;
            // Widened first, because a 32-bit count times the frame size can exceed 32 bits.
            const uint64_t all = uint64_t{f.tag_frames} * i.samples_per_frame;
            // The tag's count leaves out the Info frame but the lead includes it, so one frame is
            // taken off the lead. A lead of 2257 and a tail of 471 give 1105 + 471 = 1576, and 100
            // frames of 1152 give 115200 - 1576 = 113624 samples.
            const uint64_t trim = f.lead > i.samples_per_frame ? f.lead - i.samples_per_frame + f.tail : f.tail;
            i.samples = all > trim ? all - trim : 0;
            if (i.sample_rate) i.duration_seconds = static_cast<double>(i.samples) / i.sample_rate;
        }
    }
    std::memcpy(info, &i, i.struct_size);
    return MPA_FILE_OK;
}

uint64_t mpa_file_frame_count(mpa_file* file) {
    // A failed scan also gives 0, so a caller that needs the reason should call mpa_file_scan
    // first.
    if (file == nullptr || ensure_index(*file) != MPA_FILE_OK) return 0;
    return file->index.frames().size();
}

int mpa_file_frame_at(mpa_file* file, uint64_t index, mpa_file_frame* frame) {
    if (file == nullptr || frame == nullptr) return MPA_FILE_ERR_ARGUMENT;
    int rc = ensure_index(*file);
    if (rc != MPA_FILE_OK) return rc;
    if (index >= file->index.frames().size()) return MPA_FILE_ERR_ARGUMENT;
    const index_entry& e = file->index.frames()[static_cast<size_t>(index)];
    frame->offset = e.offset;
    // This position is untrimmed, while mpa_file_seek takes trimmed ones: subtract the lead to go
    // from one to the other.
    frame->sample = e.position;
    frame->length = e.length;
    frame->sample_rate = e.sample_rate;
    frame->channels = e.channels;
    frame->layer = e.layer;
    frame->main_data_begin = e.main_data_begin;
    frame->samples = static_cast<uint16_t>(e.output_samples());
    return MPA_FILE_OK;
}

size_t mpa_file_tag_count(const mpa_file* file) { return file ? file->tags.size() : 0; }

int mpa_file_tag_at(const mpa_file* file, size_t index, mpa_file_tag* tag) {
    if (file == nullptr || tag == nullptr || index >= file->tags.size()) return MPA_FILE_ERR_ARGUMENT;
    *tag = file->tags[index];
    return MPA_FILE_OK;
}

const char* mpa_file_text(const mpa_file* file, int field) {
    if (file == nullptr || field < 0 || field >= FIELD_COUNT || !file->fields.has[field]) return nullptr;
    // The pointer belongs to the handle and ends with mpa_file_close; the same holds for the
    // strings given out by mpa_file_picture_at.
    return file->fields.text[field].c_str();
}

size_t mpa_file_picture_count(const mpa_file* file) { return file ? file->fields.pictures.size() : 0; }

int mpa_file_picture_at(const mpa_file* file, size_t index, mpa_file_picture* picture) {
    if (file == nullptr || picture == nullptr || index >= file->fields.pictures.size()) return MPA_FILE_ERR_ARGUMENT;
    const tag_picture& p = file->fields.pictures[index];
    picture->type = p.type;
    picture->reserved = 0;
    picture->size = p.size;
    picture->offset = p.offset;
    picture->mime_type = p.mime.c_str();
    picture->description = p.description.c_str();
    return MPA_FILE_OK;
}

int mpa_file_read(mpa_file* file, int16_t* pcm, size_t capacity, size_t* samples, mpa_file_format* format) {
    if (samples != nullptr) *samples = 0;
    if (file == nullptr || samples == nullptr || (pcm == nullptr && capacity > 0)) return MPA_FILE_ERR_ARGUMENT;
    mpa_file& f = *file;
    if (!f.seekable && f.scanned) return MPA_FILE_ERR_NOT_SEEKABLE;
    if (f.seekable) {
        int rc = ensure_index(f);
        if (rc != MPA_FILE_OK) return rc;
    }
    // One frame may not be enough: it can be trimmed away entirely, or be held back as possible
    // padding.
    while (releasable(f) == 0 && !f.ended) {
        int rc = decode_more(f);
        if (rc < 0) return rc;
    }
    if (releasable(f) == 0) return MPA_FILE_OK;  // the end
    mpa_file::held_frame& h = f.held.front();
    // Compared with the last format delivered, not the last one decoded, so this also works across
    // a seek. Nothing is reported before the first samples.
    const bool changed = f.have_format && (h.sample_rate != f.last_format.sample_rate || h.channels != f.last_format.channels);
    // A change takes two calls: the first returns the event without samples, so the caller can
    // reconfigure its output, and the next delivers the samples with the changed mark set.
    if (changed && !f.event_raised) {
        f.event_raised = true;
        if (format != nullptr) *format = mpa_file_format{h.sample_rate, h.channels, 1, 0};
        return MPA_FILE_FORMAT_CHANGED;
    }
    // capacity counts 16-bit values, so a stereo buffer of 1000 holds 500 samples per channel.
    if (capacity < h.channels) return MPA_FILE_ERR_BUFFER;
    // Stops at the end of the front frame, so one call returns samples of a single format and may
    // fill less than the buffer.
    size_t n = std::min<uint64_t>({capacity / h.channels, h.samples() - h.next, releasable(f)});
    std::memcpy(pcm, h.pcm.data() + h.next * h.channels, n * h.channels * sizeof(int16_t));
    h.next += n;
    f.held_samples -= n;
    f.tell += n;
    f.stats.samples_read += n;
    *samples = n;
    if (format != nullptr) *format = mpa_file_format{h.sample_rate, h.channels, changed ? 1u : 0u, 0};
    f.last_format = mpa_file_format{h.sample_rate, h.channels, 0, 0};
    f.have_format = true;
    // Rearmed only after samples were delivered, so that the next change raises its own event.
    f.event_raised = false;
    // Destroys the frame that h refers to, so h must not be used after this.
    if (h.next == h.samples()) f.held.pop_front();
    return MPA_FILE_OK;
}

int mpa_file_seek(mpa_file* file, uint64_t sample) {
    if (file == nullptr) return MPA_FILE_ERR_ARGUMENT;
    mpa_file& f = *file;
    if (!f.seekable) {
        // A stream can only go forward, by reading and discarding.
        if (sample < f.tell) return MPA_FILE_ERR_NOT_SEEKABLE;
        int16_t scratch[4608];
        while (f.tell < sample) {
            size_t got = 0;
            const uint64_t want = sample - f.tell;
            mpa_file_format fmt;
            int rc = mpa_file_read(file, scratch, static_cast<size_t>(std::min<uint64_t>(want * 2, 4608)), &got, &fmt);
            if (rc < 0) return rc;
            // A format-change event also leaves got at 0, but with another code, so the loop goes
            // on. OK with nothing read is the end of the stream: the seek then succeeds with tell
            // at the end, short of the target.
            if (rc == MPA_FILE_OK && got == 0) break;
        }
        return MPA_FILE_OK;
    }
    int rc = ensure_index(f);
    if (rc != MPA_FILE_OK) return rc;
    reset_reading(f);
    f.event_raised = false;
    const uint64_t total = trimmed_total(f);
    if (sample >= total) {
        // Without this mark decode_more would find no feeder and start again from the beginning of
        // the audio.
        f.ended = true;
        f.tell = total;
        return MPA_FILE_OK;
    }
    // From output position to untrimmed position, as the index counts: sample 0 with a lead of
    // 2257 is at 2257.
    const uint64_t target = sample + f.lead;
    const std::vector<index_entry>& frames = f.index.frames();
    const size_t k = f.index.find_sample(target);
    if (k >= frames.size()) return MPA_FILE_ERR_ARGUMENT;
    // A Layer III frame depends on data and filter state from frames before it, so decoding starts
    // ahead of the target. If the decoder still does not output frame k from the warm-up point,
    // the second attempt decodes from the first frame on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const size_t s = attempt == 0 ? f.index.warm_start(k) : 0;
        rc = start_feeder(f, frames[s].offset);
        if (rc != MPA_FILE_OK) return rc;
        // Warm-up: decode up to the target frame, keeping nothing.
        bool found = false;
        for (;;) {
            decoded_frame d;
            rc = f.feeder->next(d);
            if (rc < 0) return rc;
            // Frames come in order of offset, so one past the target means that the target itself
            // was not decoded.
            if (rc == 0 || d.offset > frames[k].offset) break;
            if (d.offset < frames[k].offset) continue;
            found = true;
            ++f.stats.frames_decoded;
            f.stats.samples_clipped += d.clipped;
            // Taken from the index, because this feeder did not start at sample 0; decode_more
            // carries on from here.
            f.decoded_pos = frames[k].position + d.samples();
            // Keeps only the part from the target on. Seeking to 100 samples into a frame of 1152
            // leaves 1052 of it, less whatever lies past the output limit.
            hold(f, d, frames[k].position, target, std::min(frames[k].position + d.samples(), output_limit(f)));
            break;
        }
        if (found) break;
        if (attempt == 1) return MPA_FILE_ERR_READ;
    }
    f.tell = sample;
    return MPA_FILE_OK;
}

uint64_t mpa_file_tell(const mpa_file* file) { return file ? file->tell : 0; }

int mpa_file_get_stats(const mpa_file* file, mpa_file_stats* stats) {
    if (file == nullptr || stats == nullptr) return MPA_FILE_ERR_ARGUMENT;
    *stats = file->stats;
    // The totals from closed feeders plus those of the current one, which has not been added yet.
    stats->frames_failed = file->feeder_frames_failed + (file->feeder ? file->feeder->stats().frames_failed : 0);
    stats->bytes_skipped = file->feeder_bytes_skipped + (file->feeder ? file->feeder->stats().bytes_skipped : 0);
    return MPA_FILE_OK;
}

}  // extern "C"
