// Benchmark helpers: nothing here is timed except through the callers' clocks.

#include "bench/bench_util.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_dec_mpa.h"

namespace mpa::bench {

// Gives the benchmarks their inputs and measurements: the stream list and its directory, file
// loading, a header walk for duration, a whole-stream decode, two clocks and a median. The walk
// and the decode each open their own handle and destroy it before returning, so no decoder state
// passes from one pass to the next. If the handle cannot be opened, both report zero.
const std::vector<stream_file>& stream_set() {
    static const std::vector<stream_file> set = {
        {"l3-44k-js-128.mp3", "III 44.1k joint 128k"},
        {"l3-44k-st-320.mp3", "III 44.1k stereo 320k"},
        {"l3-22k-mono-64.mp3", "III 22.05k mono 64k"},
        {"l3-24k-st-96.mp3", "III 24k stereo 96k"},
        {"l2-48k-st-192.mp2", "II 48k stereo 192k"},
        {"l2-44k-st-384-crc.mp2", "II 44.1k stereo 384k CRC"},
        {"l1-concat.mp1", "I conformance, concatenated"},
    };
    return set;
}

std::string streams_dir(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') return argv[i];
    const char* env = std::getenv("MPA_BENCH_STREAMS");
    // A variable that is set but empty counts as unset.
    if (env != nullptr && env[0] != '\0') return env;
    return MPA_BENCH_STREAMS_DIR;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return data;
}

stream_info scan_stream(const std::vector<uint8_t>& data) {
    stream_info info;
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    if (h == nullptr) return info;
    h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
    size_t pos = 0;
    while (pos < data.size()) {
        // The feed length is 32 bits wide, hence the cap. For a header at the very start used is
        // 4, so with a frame_length of 417 pos moves by 4 - 4 + 417 = 417.
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(std::min<size_t>(data.size() - pos, 1u << 30)));
        if ((h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) == 0) break;
        const audio_format_info* f = nullptr;
        h->control(h, 0, CTRL_GET_FORMAT, &f, 0);
        ++info.frames;
        // For example, 1152 samples at 44100 Hz add about 26.1 ms.
        info.seconds += static_cast<double>(f->samples_per_frame) / f->sample_rate;
        // The found header starts 4 bytes before the returned position; go on at the next one.
        pos += used - 4 + static_cast<uint64_t>(f->frame_length);
    }
    h->destroy(h);
    return info;
}

uint64_t decode_ours(const std::vector<uint8_t>& data, std::vector<int16_t>* pcm) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    if (h == nullptr) return 0;
    alignas(8) uint8_t buffer[4608];
    pcm_output_desc out{buffer, 0};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    uint64_t bytes = 0;
    size_t pos = 0;
    for (;;) {
        size_t n = std::min<size_t>(data.size() - pos, 1u << 30);
        // count holds the buffer's capacity going in and the bytes delivered coming out, so it
        // must be set again before every feed.
        out.count = sizeof buffer;
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(n));
        bytes += out.count;
        if (pcm != nullptr) {
            size_t at = pcm->size();
            pcm->resize(at + out.count / 2);
            std::memcpy(pcm->data() + at, buffer, out.count / 2 * 2);
        }
        pos += used;
        bool ready = (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        // Input running out does not end the loop while frames still come out; later calls feed 0
        // bytes to drain them. The used == 0 test stops a feed that makes no progress.
        if (!ready && (pos >= data.size() || (used == 0 && n != 0))) break;
    }
    h->destroy(h);
    return bytes / 2;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Taking a copy leaves the caller's order alone, which decode_bench needs to pair its passes
// afterwards. An even count averages the middle two: {3, 1, 2, 10} gives 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace mpa::bench
