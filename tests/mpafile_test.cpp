// libqv_mpa_file: sequential reading, sample-accurate seeking and the parallel decode, each
// compared bit for bit with a plain decode from the start through the core library.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qv_dec_mpa.hpp"
#include "qv_mpa_file.h"
#include "tests/support/vectors.h"

namespace {

using bytes = std::vector<uint8_t>;

// Interleaved PCM that may change its channel count: runs of one count, by first sample.
struct pcm_stream {
    // Values, not samples: a stereo sample takes two entries here, a mono one takes one.
    std::vector<int16_t> pcm;
    struct run {
        // The start of the run in both units, samples and values, since the two drift apart once a
        // stereo run has been stored. A run ends where the next begins, or at the end of the
        // stream.
        size_t first_sample, first_value;
        unsigned channels;
    };
    std::vector<run> runs;
    // Samples per channel over all runs. It equals pcm.size() only while everything stored is
    // mono.
    size_t count = 0;
    size_t samples() const { return count; }
    void append(const int16_t* v, size_t n, unsigned channels) {
        // A run is opened before the values go in, because count and pcm.size() must still be the
        // position of its first sample. Blocks with the same channel count extend the last run, so
        // splitting the same audio into different blocks gives equal runs.
        if (runs.empty() || runs.back().channels != channels) runs.push_back({count, pcm.size(), channels});
        pcm.insert(pcm.end(), v, v + n * channels);
        count += n;
    }
    // Index of the first value of sample i.
    size_t value_at(size_t i) const {
        // Finds the first run that starts after i and steps back to the one holding it. With 100
        // mono samples followed by stereo, the runs start at values 0 and 100, and sample 110 is
        // at 100 + 10 * 2 = 120. For i equal to count the result is pcm.size(), so it can also
        // serve as an end position.
        auto r = std::upper_bound(runs.begin(), runs.end(), i, [](size_t x, const run& q) { return x < q.first_sample; });
        if (r == runs.begin()) return 0;
        --r;
        return r->first_value + (i - r->first_sample) * r->channels;
    }
    // Cuts to n samples; a stream that is already that short is left alone. Cutting 100 mono plus
    // 50 stereo samples to 100 leaves 100 values and drops the stereo run, since it starts at n.
    void truncate(size_t n) {
        if (n >= count) return;
        pcm.resize(value_at(n));
        while (!runs.empty() && runs.back().first_sample >= n && n > 0) runs.pop_back();
        count = n;
    }
};

// The reference: every frame the core decodes, the whole remainder pushed each time.
pcm_stream core_decode(const bytes& data) {
    pcm_stream out;
    qv_dec_mpa::decoder d;
    // The loop ends only when a call gives no frame and all bytes are consumed, so a frame that
    // comes out after the last byte was taken is still collected. It relies on feed either
    // consuming bytes or giving a frame on each call before that.
    for (size_t pos = 0;;) {
        qv_dec_mpa::feed_result r = d.feed(std::span<const uint8_t>(data).subspan(pos));
        pos += r.consumed;
        if (r.frame_ready) {
            // The channel count is asked for again with each frame, because a stream may change it
            // midway; append then starts a new run. r.pcm counts values, hence the division.
            const unsigned ch = static_cast<unsigned>(d.format()->channels);
            out.append(r.pcm.data(), r.pcm.size() / ch, ch);
        }
        if (!r.frame_ready && pos >= data.size()) break;
    }
    return out;
}

// Closes the handle on every way out of a test, including the early return that a failed ASSERT
// makes.
struct file_closer {
    void operator()(mpa_file* f) const { mpa_file_close(f); }
};
using file_ptr = std::unique_ptr<mpa_file, file_closer>;

// Gapless trimming is off by default because core_decode keeps every decoded sample, so a trimmed
// stream would not line up with it. ASSERT macros cannot be used in a function that returns a
// value, so a failed open is recorded by EXPECT and callers check the handle themselves.
file_ptr open_memory(const bytes& data, uint32_t flags = MPA_FILE_NO_GAPLESS) {
    mpa_file* f = nullptr;
    EXPECT_EQ(mpa_file_open_memory(data.data(), data.size(), flags, &f), MPA_FILE_OK);
    return file_ptr(f);
}

// Reads `samples` samples (all when SIZE_MAX) from the read position.
pcm_stream read_samples(mpa_file* f, size_t samples = SIZE_MAX) {
    pcm_stream out;
    std::vector<int16_t> buf(4096);
    while (out.samples() < samples) {
        size_t got = 0;
        mpa_file_format fmt{};
        // The buffer size is counted in values. Two per missing sample is enough for stereo: 600
        // samples ask for 1200 values. For mono that leaves room for more samples than were
        // wanted, so the handle may end up past the requested range and the excess is cut off
        // below.
        const size_t want = std::min<size_t>(buf.size(), samples == SIZE_MAX ? buf.size() : 2 * (samples - out.samples()));
        int rc = mpa_file_read(f, buf.data(), std::max<size_t>(want, 2), &got, &fmt);
        // A format change is an event, not an error: nothing is stored and the next call goes on.
        // The samples after it carry the new channel count and so open a new run in append.
        if (rc == MPA_FILE_FORMAT_CHANGED) continue;
        EXPECT_EQ(rc, MPA_FILE_OK) << mpa_file_error_text(rc);
        // The end of the stream is a successful read of zero samples, so both conditions are
        // needed to leave the loop.
        if (rc != MPA_FILE_OK || got == 0) break;
        out.append(buf.data(), got, fmt.channels);
    }
    if (samples != SIZE_MAX) out.truncate(samples);
    return out;
}

// Source for the callback tests. It points to the bytes without owning them, so they must outlive
// the handle that reads through it.
struct memory_reader {
    const bytes* data;
    size_t pos = 0;
    size_t piece;  // at most this many bytes per read, as a pipe gives them
};

int64_t reader_read(void* user, void* buffer, size_t size) {
    memory_reader& r = *static_cast<memory_reader*>(user);
    // The smallest of the request, the piece limit and what is left. At the end of the data this
    // is 0, which is returned as the end of the stream. With 2500 bytes and a piece of 1000, large
    // requests get 1000, 1000, 500 and then 0.
    const size_t n = std::min({size, r.piece, r.data->size() - r.pos});
    std::memcpy(buffer, r.data->data() + r.pos, n);
    r.pos += n;
    return static_cast<int64_t>(n);
}

int reader_seek(void* user, uint64_t offset) {
    memory_reader& r = *static_cast<memory_reader*>(user);
    // An offset equal to the size is accepted and makes the next read return 0. Anything beyond is
    // refused and leaves the position as it was.
    if (offset > r.data->size()) return -1;
    r.pos = static_cast<size_t>(offset);
    return 0;
}

// Damaged copies: junk inserted, bytes cut out, bytes flipped, a block overwritten, scribbles.
std::vector<std::pair<std::string, bytes>> damaged_copies(const bytes& data, uint32_t seed) {
    std::vector<std::pair<std::string, bytes>> out;
    // The generator's sequence is fixed by the standard, so one seed gives the same damage in each
    // run and a failure can be repeated.
    std::mt19937 rng(seed);
    // Returns a position below data.size() - 2 * margin, so a span of margin bytes from there ends
    // inside the original data. The data must be longer than twice the margin, or the unsigned
    // subtraction would wrap or the modulus be zero.
    auto at = [&](size_t margin) { return static_cast<size_t>(rng() % (data.size() - 2 * margin)); };
    auto noise = [&](size_t n) {
        bytes b(n);
        for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    bytes junk = data;
    // Positions are drawn from the original length. They stay valid because this copy only grows,
    // by 700 bytes each time.
    for (int i = 0; i < 3; ++i) {
        bytes n = noise(700);
        junk.insert(junk.begin() + static_cast<ptrdiff_t>(at(1)), n.begin(), n.end());
    }
    out.emplace_back("junk", junk);
    bytes cut = data;
    for (int i = 0; i < 3; ++i) {
        size_t p = at(400);
        cut.erase(cut.begin() + static_cast<ptrdiff_t>(p), cut.begin() + static_cast<ptrdiff_t>(p + 300));
    }
    out.emplace_back("cut", cut);
    bytes flip = data;
    // The mask lies between 1 and 255, never 0, so each step really changes the byte it hits. The
    // length stays the same.
    for (int i = 0; i < 40; ++i) flip[at(1)] ^= static_cast<uint8_t>(1 + rng() % 255);
    out.emplace_back("flipped", flip);
    bytes garbage = data;
    // Limited to an eighth of the data so that short streams keep most of their frames. With 8000
    // bytes the block is 1000, its start is below 6000 and its end below 7000.
    const size_t block = std::min<size_t>(2000, data.size() / 8);
    const size_t p = at(block);
    bytes n = noise(block);
    std::copy(n.begin(), n.end(), garbage.begin() + static_cast<ptrdiff_t>(p));
    out.emplace_back("overwritten", garbage);
    // Short scribbles inside frames: headers mostly intact, main data garbage, so that granules
    // read past their data.
    bytes scribbled = data;
    for (int i = 0; i < 12; ++i) {
        const size_t len = std::min<size_t>(150, data.size() / 16), q = at(len);
        for (size_t k = 0; k < len; ++k) scribbled[q + k] = static_cast<uint8_t>(rng());
    }
    out.emplace_back("scribbled", scribbled);
    return out;
}

// The streams the tests decode: the conformance streams and, when lame is installed, short
// streams like the benchmark's; each also in damaged copies.
struct named_stream {
    std::string name;
    bytes data;
    pcm_stream ref;  // its decode from the start through the core
};

// The process id keeps test processes that run at the same time from deleting each other's files.
std::string temp_dir_path() { return std::filesystem::temp_directory_path() / ("mpafile_test_" + std::to_string(::getpid())); }

// Writes a generated WAV file, encodes it with lame and returns the path of the MP3. The result is
// empty when lame is absent or fails, and test_streams then leaves that stream out. The caller has
// to read the file before it removes the directory.
std::string lame_stream(const std::string& name, int rate, int channels, const char* args) {
    if (std::system("lame --version > /dev/null 2>&1") != 0) return {};
    const std::string dir = temp_dir_path();
    std::filesystem::create_directories(dir);
    const std::string wav = dir + "/" + name + ".wav", mp3 = dir + "/" + name + ".mp3";
    // Four seconds of tones with noise bursts, so that block types and the reservoir vary.
    const int n = rate * 4;
    std::vector<int16_t> pcm(static_cast<size_t>(n * channels));
    std::mt19937 rng(7);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            // 220 Hz in the first channel and 330 Hz in the second, so that swapped or mixed-up
            // channels would show in the comparison.
            double v = 0.3 * std::sin(2 * 3.14159265 * (220.0 + 110 * c) * i / rate);
            // Every third quarter of a second gets noise. At 24000 Hz a quarter is 6000 samples,
            // so the first burst covers samples 12000 to 17999.
            if ((i / (rate / 4)) % 3 == 2) v += 0.4 * (static_cast<double>(rng() % 2001) / 1000.0 - 1.0);
            // The peak is 0.3 + 0.4 = 0.7, which scales to 14000 and stays within 16 bits.
            pcm[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(v * 20000);
        }
    FILE* f = std::fopen(wav.c_str(), "wb");
    // Writes the integer as it lies in memory, which matches the little-endian WAV fields on a
    // little-endian host.
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
    // The RIFF size counts what follows its own field: the 44-byte header less the first 8 bytes,
    // plus the samples.
    std::fwrite("RIFF", 1, 4, f); u32(36 + data_bytes); std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16); u16(1); u16(static_cast<uint16_t>(channels)); u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * channels * 2)); u16(static_cast<uint16_t>(channels * 2)); u16(16);
    std::fwrite("data", 1, 4, f); u32(data_bytes);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    // Closed before lame starts, since buffered samples would otherwise be absent from the file it
    // reads.
    std::fclose(f);
    const std::string cmd = "lame --quiet " + std::string(args) + " " + wav + " " + mp3;
    return std::system(cmd.c_str()) == 0 ? mp3 : std::string();
}



const std::vector<named_stream>& test_streams() {
    // Built once, on first use, and shared by the tests of the process, so the encoding and the
    // reference decodes are not repeated. Tests get it as const and must not depend on which of
    // them runs first.
    static const std::vector<named_stream> streams = [] {
        std::vector<named_stream> s;
        for (const std::string& name : mpa::test::vector_streams())
            s.push_back({name, mpa::test::read_file(mpa::test::vectors_dir() + "/" + name + ".bit"), {}});
        const struct { const char* name; int rate, channels; const char* args; } made[] = {
            {"l3-24k-st-96", 24000, 2, "-b 96 -m s"},
            {"l3-16k-mono-24", 16000, 1, "-b 24 -m m"},
            {"l3-44k-js-128", 44100, 2, "-b 128 -m j"},
            {"l3-44k-vbr", 44100, 2, "-V 2"},
        };
        for (const auto& m : made) {
            std::string path = lame_stream(m.name, m.rate, m.channels, m.args);
            if (!path.empty()) s.push_back({m.name, mpa::test::read_file(path), {}});
        }
        // By now the encoded files are in memory, so the directory can go. The error_code overload
        // keeps a failed removal from throwing.
        std::error_code ec;
        std::filesystem::remove_all(temp_dir_path(), ec);
        // Damaged copies of one stream of each kind: Layers I and II, MPEG-1 and MPEG-2 Layer III
        // (protected and not), CBR and VBR from lame.
        static const char* const damaged[] = {"l1-fl8", "l2-test32", "l3-compl", "l3-si", "M2L3_compl24",
                                              "l3-24k-st-96", "l3-44k-vbr"};
        // The count is taken before copies are added, so that the loop does not visit the copies.
        // The loop uses indices because push_back may move the elements.
        const size_t clean = s.size();
        for (size_t i = 0; i < clean; ++i) {
            if (std::find(std::begin(damaged), std::end(damaged), s[i].name) == std::end(damaged)) continue;
            // The seed is the position in the list plus one, so each stream is damaged in its own
            // way. The damage to a lame stream therefore depends on how many conformance streams
            // precede it.
            for (auto& [kind, data] : damaged_copies(s[i].data, static_cast<uint32_t>(i + 1)))
                s.push_back({s[i].name + "-" + kind, std::move(data), {}});
        }
        // Done last, so that originals and damaged copies get their reference in the same way.
        for (named_stream& x : s) x.ref = core_decode(x.data);
        return s;
    }();
    return streams;
}

TEST(mpafile, sequential_read_equals_core_decode) {
    if (test_streams().empty()) GTEST_SKIP() << "no streams: conformance streams absent and lame not installed";
    for (const named_stream& s : test_streams()) {
        SCOPED_TRACE(s.name);
        const pcm_stream& ref = s.ref;
        file_ptr f = open_memory(s.data);
        ASSERT_TRUE(f);
        mpa_file_info info{};
        info.struct_size = sizeof info;
        ASSERT_EQ(mpa_file_get_info(f.get(), &info), MPA_FILE_OK);
        // The total is checked before any sample has been read, so it must already be known from
        // opening the handle.
        EXPECT_EQ(info.samples, ref.samples());
        const pcm_stream got = read_samples(f.get());
        ASSERT_EQ(got.pcm.size(), ref.pcm.size());
        EXPECT_TRUE(got.pcm == ref.pcm);
    }
}

TEST(mpafile, seek_gives_the_sequential_slice) {
    if (test_streams().empty()) GTEST_SKIP() << "no streams: conformance streams absent and lame not installed";
    for (const named_stream& s : test_streams()) {
        SCOPED_TRACE(s.name);
        const pcm_stream& ref = s.ref;
        file_ptr f = open_memory(s.data);
        ASSERT_TRUE(f);
        // One handle and a fixed seed serve all the seeks of a stream, so each seek starts from
        // whatever state the previous read left, and a failure can be repeated.
        std::mt19937_64 rng(0x5eed);
        const size_t total = ref.samples();
        int failures = 0;
        for (int i = 0; i < 200 && failures < 3; ++i) {
            // The first two targets are the edges. Seeking to total must succeed although nothing
            // follows: want is then 0 and the comparison is empty. Seeking to total - 1 must give
            // exactly one sample. The rest are random, backwards as well as forwards.
            const size_t target = i == 0 ? total : i == 1 ? total - 1 : static_cast<size_t>(rng() % total);
            ASSERT_EQ(mpa_file_seek(f.get(), target), MPA_FILE_OK);
            EXPECT_EQ(mpa_file_tell(f.get()), target);
            const size_t want = std::min<size_t>(600, total - target);
            const pcm_stream got = read_samples(f.get(), want);
            // The length is compared first, because equal walks as far as got reaches. A short
            // result would otherwise pass as a matching prefix.
            const bool same = got.samples() == want &&
                              std::equal(got.pcm.begin(), got.pcm.end(), ref.pcm.begin() + static_cast<ptrdiff_t>(ref.value_at(target)));
            // Three mismatches end the work on this stream, which keeps a broken seek from filling
            // the log.
            if (!same) ++failures;
            EXPECT_TRUE(same) << "seek to " << target << " of " << total;
        }
    }
}

}  // namespace

namespace {

// Appends without a lock and without looking at positions, so the comparisons hold only if blocks
// arrive one at a time and in stream order, whatever the number of threads.
int collect(void* user, const int16_t* pcm, size_t samples, const mpa_file_format* format) {
    static_cast<pcm_stream*>(user)->append(pcm, samples, format->channels);
    return 0;
}

TEST(mpafile, parallel_decode_equals_sequential) {
    if (test_streams().empty()) GTEST_SKIP() << "no streams: conformance streams absent and lame not installed";
    for (const named_stream& s : test_streams()) {
        SCOPED_TRACE(s.name);
        const pcm_stream& ref = s.ref;
        file_ptr f = open_memory(s.data);
        ASSERT_TRUE(f);
        for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
            pcm_stream got;
            // A count of UINT64_MAX reaches far past the end and must decode up to the last sample
            // with success. The same handle is used for all thread counts, so one call must not
            // disturb the next.
            ASSERT_EQ(mpa_file_decode_parallel(f.get(), 0, UINT64_MAX, threads, collect, &got), MPA_FILE_OK);
            EXPECT_EQ(got.samples(), ref.samples()) << threads << " threads";
            EXPECT_TRUE(got.pcm == ref.pcm) << threads << " threads";
        }
        // A range: the same samples as a seek and reads.
        const size_t first = ref.samples() / 3, count = ref.samples() / 2;
        pcm_stream got;
        // The range runs from a third to five sixths of the stream, so neither edge is an end of
        // the stream. Of 900 samples it covers 300 to 749.
        ASSERT_EQ(mpa_file_decode_parallel(f.get(), first, count, 3, collect, &got), MPA_FILE_OK);
        ASSERT_EQ(got.samples(), count);
        EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.end(), ref.pcm.begin() + static_cast<ptrdiff_t>(ref.value_at(first))));
    }
}

}  // namespace

namespace {

// Lowest byte first whatever the host's byte order: 2000 becomes D0 07 00 00.
void put_le32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An APEv2 tag with header, one item and footer.
bytes ape_tag() {
    bytes item;
    // This title differs from the one in the ID3v2 tag, so the later check of the title also shows
    // which tag takes precedence.
    const std::string key = "Title", value = "From APE";
    put_le32(item, static_cast<uint32_t>(value.size()));
    put_le32(item, 0);
    item.insert(item.end(), key.begin(), key.end());
    item.push_back(0);
    item.insert(item.end(), value.begin(), value.end());
    // Header and footer share this layout and differ only in their flags.
    auto head = [&](uint32_t flags) {
        bytes h = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        put_le32(h, 2000);
        // The size field covers the items and the footer but not the header. The item is 8 + 5 + 1
        // + 8 = 22 bytes, so the field holds 54 while the whole tag takes 86.
        put_le32(h, static_cast<uint32_t>(item.size() + 32));
        put_le32(h, 1);
        put_le32(h, flags);
        // The fields above fill 24 bytes; the reserved 8 that complete the block are zero.
        h.resize(32, 0);
        return h;
    };
    // Bit 31 says that the tag has a header, and bit 29 marks this block as the header. The footer
    // below sets only bit 31.
    bytes tag = head(0xA0000000u);
    tag.insert(tag.end(), item.begin(), item.end());
    bytes foot = head(0x80000000u);
    tag.insert(tag.end(), foot.begin(), foot.end());
    return tag;
}

// Collects standard output as raw bytes. Appending by length keeps the zero bytes that PCM is full
// of. If the command cannot be started the result is empty.
std::string run_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(mpafile, tagged_lame_file_gives_the_original_samples_and_mpadec_pcm) {
    if (std::system("lame --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "lame is not installed";
    const std::string dir = temp_dir_path();
    std::filesystem::create_directories(dir);
    const std::string wav = dir + "/tagged.wav", mp3 = dir + "/tagged.mp3", cover = dir + "/cover.jpg";
    // The extra 123 samples make 88323, which is 76 frames of 1152 and 771 more. The last frame is
    // only partly filled, so the exact length can come back only if the padding is trimmed.
    const int rate = 44100, samples = rate * 2 + 123;
    {
        std::vector<int16_t> pcm(static_cast<size_t>(samples) * 2);
        for (int i = 0; i < samples; ++i) {
            pcm[2 * static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
            pcm[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(8000 * std::sin(i * 0.07));
        }
        FILE* f = std::fopen(wav.c_str(), "wb");
        auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
        auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
        const uint32_t n = static_cast<uint32_t>(pcm.size() * 2);
        std::fwrite("RIFF", 1, 4, f); u32(36 + n); std::fwrite("WAVEfmt ", 1, 8, f);
        u32(16); u16(1); u16(2); u32(rate); u32(rate * 4); u16(4); u16(16);
        std::fwrite("data", 1, 4, f); u32(n);
        std::fwrite(pcm.data(), 2, pcm.size(), f);
        std::fclose(f);
        // Only the start and end markers of a JPEG, with filler between them: 4 + 1000 + 2 = 1006
        // bytes, the size expected of the picture below.
        bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
        for (int i = 0; i < 1000; ++i) jpeg.push_back(static_cast<uint8_t>(i));
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        f = std::fopen(cover.c_str(), "wb");
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
    }
    const std::string cmd = "lame --quiet --add-id3v2 --tt 'T\xC3\xAFtle' --ta Artist --tl Album --ty 2024 --tn 3/12 "
                            "--tg Rock --tc 'A comment' --ti " + cover + " " + wav + " " + mp3;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // An APE tag between the audio and the ID3v1 tag.
    bytes file = mpa::test::read_file(mp3);
    ASSERT_GT(file.size(), 128u);
    const bytes ape = ape_tag();
    // An ID3v1 tag is the last 128 bytes of a file and must stay there, so the APE tag goes in
    // just before it. The file is then written back, because both the library and mpadec open it
    // by path.
    file.insert(file.end() - 128, ape.begin(), ape.end());
    {
        FILE* f = std::fopen(mp3.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }

    mpa_file* raw = nullptr;
    // No flags here, unlike open_memory, so the encoder's delay and padding are trimmed and the
    // sample count must equal that of the WAV file.
    ASSERT_EQ(mpa_file_open_path(mp3.c_str(), 0, &raw), MPA_FILE_OK);
    file_ptr f(raw);
    mpa_file_info info{};
    info.struct_size = sizeof info;
    ASSERT_EQ(mpa_file_get_info(f.get(), &info), MPA_FILE_OK);
    EXPECT_EQ(info.samples, static_cast<uint64_t>(samples));
    EXPECT_EQ(info.has_info_frame, 1);
    EXPECT_EQ(info.gapless, 1);
    EXPECT_EQ(info.exact, 1);
    const pcm_stream got = read_samples(f.get());
    EXPECT_EQ(got.samples(), static_cast<size_t>(samples));
    const std::string mpadec = run_output(std::string(MPADEC_PATH) + " -q --raw -o - " + mp3);
    // Sizes are compared in bytes: 88323 samples of two channels and two bytes make 353292. The
    // check must come before memcmp, which reads that many bytes from both sides.
    ASSERT_EQ(mpadec.size(), got.pcm.size() * 2);
    EXPECT_EQ(std::memcmp(mpadec.data(), got.pcm.data(), mpadec.size()), 0);

    // Read as a stream (no seeking, pieces as a pipe gives them): the same samples.
    {
        memory_reader r{&file, 0, 1000};
        // The zeroed structure leaves the seek callback null, which makes this a source that can
        // only be read forwards.
        mpa_file_io io{};
        io.read = reader_read;
        mpa_file* s = nullptr;
        ASSERT_EQ(mpa_file_open_io(&io, &r, 0, &s), MPA_FILE_OK);
        file_ptr stream(s);
        const pcm_stream again = read_samples(stream.get());
        EXPECT_TRUE(again.pcm == got.pcm);
        // Counted after reading to the end, since two of the tags lie behind the audio and a
        // source without seeking reaches them only there.
        EXPECT_EQ(mpa_file_tag_count(stream.get()), 3u);
    }

    // The tags: ID3v2 at the start, APE and ID3v1 at the end; the fields and the picture.
    ASSERT_EQ(mpa_file_tag_count(f.get()), 3u);
    mpa_file_tag t{}, v1{}, ape_range{};
    ASSERT_EQ(mpa_file_tag_at(f.get(), 0, &t), MPA_FILE_OK);
    EXPECT_EQ(t.kind, MPA_FILE_TAG_ID3V2);
    EXPECT_EQ(t.offset, 0u);
    // The order is not that of the file: ID3v1 has index 1 although the APE tag lies before it.
    ASSERT_EQ(mpa_file_tag_at(f.get(), 1, &v1), MPA_FILE_OK);
    EXPECT_EQ(v1.kind, MPA_FILE_TAG_ID3V1);
    EXPECT_EQ(v1.offset, file.size() - 128);
    ASSERT_EQ(mpa_file_tag_at(f.get(), 2, &ape_range), MPA_FILE_OK);
    EXPECT_EQ(ape_range.kind, MPA_FILE_TAG_APE);
    EXPECT_EQ(ape_range.size, ape.size());
    EXPECT_EQ(info.audio_offset, t.size);
    EXPECT_EQ(info.audio_end, file.size() - 128 - ape.size());
    EXPECT_EQ(info.tag_bytes, t.size + 128 + ape.size());
    const struct { int field; const char* value; } fields[] = {
        {MPA_FILE_TITLE, "T\xC3\xAFtle"}, {MPA_FILE_ARTIST, "Artist"}, {MPA_FILE_ALBUM, "Album"},
        {MPA_FILE_TRACK, "3/12"},         {MPA_FILE_YEAR, "2024"},     {MPA_FILE_GENRE, "Rock"},
        {MPA_FILE_COMMENT, "A comment"},
    };
    for (const auto& x : fields) {
        const char* v = mpa_file_text(f.get(), x.field);
        ASSERT_NE(v, nullptr) << x.field;
        EXPECT_STREQ(v, x.value);
    }
    ASSERT_EQ(mpa_file_picture_count(f.get()), 1u);
    mpa_file_picture p{};
    ASSERT_EQ(mpa_file_picture_at(f.get(), 0, &p), MPA_FILE_OK);
    EXPECT_EQ(p.size, 1006u);
    EXPECT_STREQ(p.mime_type, "image/jpeg");
    ASSERT_GT(p.offset, 0u);
    // The picture's offset is counted from the start of the file, not of the tag, so it indexes
    // the file's bytes directly and must land on the JPEG start marker.
    EXPECT_EQ(file[p.offset], 0xFF);
    EXPECT_EQ(file[p.offset + 1], 0xD8);

    // Seeking in the trimmed output.
    for (size_t target : {size_t{0}, size_t{1}, size_t{1151}, size_t{40000}, static_cast<size_t>(samples) - 5}) {
        ASSERT_EQ(mpa_file_seek(f.get(), target), MPA_FILE_OK);
        const pcm_stream part = read_samples(f.get(), 3000);
        // Near the end fewer samples remain than asked for: the last target leaves 5.
        ASSERT_EQ(part.samples(), std::min<size_t>(3000, samples - target));
        // The output is stereo throughout, so sample target begins at value 2 * target.
        EXPECT_TRUE(std::equal(part.pcm.begin(), part.pcm.end(), got.pcm.begin() + static_cast<ptrdiff_t>(2 * target)))
            << "seek to " << target;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

namespace {

// A stream without seeking reads what the seekable source reads; seeking moves forward only.
TEST(mpafile, callbacks_with_and_without_seeking) {
    if (test_streams().empty()) GTEST_SKIP() << "no streams: conformance streams absent and lame not installed";
    const bytes& data = test_streams().back().data;
    const pcm_stream& ref = test_streams().back().ref;
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "stream");
        memory_reader r{&data, 0, 777};
        mpa_file_io io{};
        io.read = reader_read;
        // The callback is the only difference between the two rounds, so any difference in
        // behaviour comes from being able to seek.
        if (seekable) io.seek = reader_seek;
        mpa_file* raw = nullptr;
        ASSERT_EQ(mpa_file_open_io(&io, &r, MPA_FILE_NO_GAPLESS, &raw), MPA_FILE_OK);
        file_ptr f(raw);
        mpa_file_info info{};
        info.struct_size = sizeof info;
        ASSERT_EQ(mpa_file_get_info(f.get(), &info), MPA_FILE_OK);
        EXPECT_GT(info.sample_rate, 0u);
        // A seekable source can be examined to its end while opening, so its total is exact; a
        // stream's is not at this point.
        EXPECT_EQ(info.exact, seekable ? 1 : 0);
        const size_t target = ref.samples() / 2;
        // Forwards from the start, so it must work in both rounds; a stream can get there by
        // reading on.
        ASSERT_EQ(mpa_file_seek(f.get(), target), MPA_FILE_OK);
        const pcm_stream got = read_samples(f.get());
        ASSERT_EQ(got.samples(), ref.samples() - target);
        EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.end(), ref.pcm.begin() + static_cast<ptrdiff_t>(ref.value_at(target))));
        // The read above went to the end, so this is a step backwards, which a stream has to
        // refuse with its own error code.
        EXPECT_EQ(mpa_file_seek(f.get(), 0), seekable ? MPA_FILE_OK : MPA_FILE_ERR_NOT_SEEKABLE);
        pcm_stream sink;
        EXPECT_EQ(mpa_file_decode_parallel(f.get(), 0, UINT64_MAX, 2, collect, &sink),
                  seekable ? MPA_FILE_OK : MPA_FILE_ERR_NOT_SEEKABLE);
    }
}

// A mono stream followed by a stereo one: the reader is told before the first stereo sample.
TEST(mpafile, format_change_is_an_event) {
    MPA_REQUIRE_VECTORS();
    bytes data = mpa::test::read_file(mpa::test::vectors_dir() + "/l2-fl13.bit");
    const bytes stereo = mpa::test::read_file(mpa::test::vectors_dir() + "/l2-test32.bit");
    data.insert(data.end(), stereo.begin(), stereo.end());
    const pcm_stream ref = core_decode(data);
    // Must stop the test on failure, because runs[1] is used below.
    ASSERT_EQ(ref.runs.size(), 2u);
    file_ptr f = open_memory(data);
    mpa_file_info info{};
    info.struct_size = sizeof info;
    ASSERT_EQ(mpa_file_get_info(f.get(), &info), MPA_FILE_OK);
    EXPECT_EQ(info.format_changes, 1u);
    // The reported channel count is that of the first format, not of the later one.
    EXPECT_EQ(info.channels, 1u);
    std::vector<int16_t> buf(4000);
    size_t got = 0, samples = 0;
    mpa_file_format fmt{};
    int events = 0;
    for (;;) {
        const int rc = mpa_file_read(f.get(), buf.data(), buf.size(), &got, &fmt);
        if (rc == MPA_FILE_FORMAT_CHANGED) {
            ++events;
            // The event comes after the last mono sample and before any stereo one, so the samples
            // counted so far equal the start of the second run.
            EXPECT_EQ(samples, ref.runs[1].first_sample);
            EXPECT_EQ(fmt.channels, 2u);
            continue;
        }
        ASSERT_EQ(rc, MPA_FILE_OK);
        if (got == 0) break;
        // Never both formats in one block.
        EXPECT_TRUE(samples + got <= ref.runs[1].first_sample || samples >= ref.runs[1].first_sample);
        samples += got;
    }
    // Exactly one event: the format at the start of the stream is not announced as a change.
    EXPECT_EQ(events, 1);
    EXPECT_EQ(samples, ref.samples());
}

}  // namespace
