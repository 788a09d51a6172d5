// Benchmarks of the file-level library.
//
//   file_bench seek [DIR]          seek time on the benchmark streams: with the frame index built,
//                                  and with the index built on first use; against decoding 8 frames
//   file_bench parallel [--minutes M] [--file F]
//                                  parallel decode of a long Layer III stream (made with lame when
//                                  absent) for 1, 2, 4, ... threads up to the processor count, and
//                                  the wall time of `mpg123 -w` on the same file
//
// Wall-clock medians; run on an otherwise idle machine.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "qv_mpa_file.h"

namespace {

using mpa::bench::median;
using mpa::bench::wall_seconds;

// A seek and the read of the first block after it.
void seek_and_read(mpa_file* f, uint64_t target, std::vector<int16_t>& buf) {
    // Both seek timings go through this pair of calls, so they differ only by the open and the
    // index built on a new handle.
    mpa_file_seek(f, target);
    size_t got = 0;
    mpa_file_format fmt;
    mpa_file_read(f, buf.data(), buf.size(), &got, &fmt);
}

// Takes four timings per stream: one index scan, five sequential reads, 2000 random seeks on the
// indexed handle, and 30 rounds of open and seek. A missing file is skipped, while one that cannot
// be opened ends the run with 1.
int seek_bench(const std::string& dir) {
    std::printf("%-24s %9s %9s %12s %12s %14s %8s\n", "stream", "frames", "index ms", "seek us", "8 frames us",
                "first use us", "ratio");
    for (const auto& s : mpa::bench::stream_set()) {
        const std::vector<uint8_t> data = mpa::bench::read_file(dir + "/" + s.name);
        if (data.empty()) {
            std::printf("%-24s missing\n", s.name.c_str());
            continue;
        }
        mpa_file* f = nullptr;
        if (mpa_file_open_memory(data.data(), data.size(), 0, &f) != MPA_FILE_OK) return 1;
        double t = wall_seconds();
        // Scanning here keeps the index cost out of the sequential and random-seek timings below.
        mpa_file_scan(f);
        const double index_ms = (wall_seconds() - t) * 1e3;
        mpa_file_info info{};
        info.struct_size = sizeof info;
        mpa_file_get_info(f, &info);
        // Decoding time per frame, from a whole sequential decode.
        std::vector<double> whole;
        // Room for 4608 samples over all channels, as many as two stereo frames of 1152 samples
        // per channel.
        std::vector<int16_t> buf(4608);
        for (int pass = 0; pass < 5; ++pass) {
            // The rewind happens before the clock starts, so only reading is timed.
            mpa_file_seek(f, 0);
            t = wall_seconds();
            size_t got = 0;
            mpa_file_format fmt;
            // The loop ends on a negative code, or on MPA_FILE_OK with no samples. Another
            // nonnegative code keeps it going even when got is 0.
            for (int rc; (rc = mpa_file_read(f, buf.data(), buf.size(), &got, &fmt)) >= 0;)
                if (rc == MPA_FILE_OK && got == 0) break;
            whole.push_back(wall_seconds() - t);
        }
        // Microseconds per frame: a median pass of 0.05 s over 10000 frames gives 5 us.
        const double frame_us = median(whole) / static_cast<double>(info.frames) * 1e6;
        // A seek to a random sample and the read of the first block after it.
        std::mt19937_64 rng(42);
        std::vector<double> seeks;
        for (int i = 0; i < 2000; ++i) {
            // Targets run from 0 to samples - 1, so the stream must hold at least one sample. The
            // fixed seed repeats the same targets on every run.
            const uint64_t target = rng() % info.samples;
            t = wall_seconds();
            seek_and_read(f, target, buf);
            seeks.push_back(wall_seconds() - t);
        }
        mpa_file_close(f);
        // The first seek on a new handle builds the index.
        std::vector<double> first;
        for (int i = 0; i < 30; ++i) {
            const uint64_t target = rng() % info.samples;
            t = wall_seconds();
            // The open belongs to the first-use time; drawing the target and closing the handle
            // stay outside the clock.
            mpa_file_open_memory(data.data(), data.size(), 0, &f);
            seek_and_read(f, target, buf);
            first.push_back(wall_seconds() - t);
            mpa_file_close(f);
        }
        // The ratio sets this against eight frames of sequential decoding: a 36 us seek at 6 us
        // per frame gives 36 / 48 = 0.75.
        const double seek_us = median(seeks) * 1e6;
        std::printf("%-24s %9llu %9.2f %12.1f %12.1f %14.1f %8.2f\n", s.name.c_str(),
                    static_cast<unsigned long long>(info.frames), index_ms, seek_us, 8 * frame_us, median(first) * 1e6,
                    seek_us / (8 * frame_us));
    }
    std::printf("seek us: median of 2000 seeks to random samples, each with the read of one block after it;\n"
                "8 frames us: 8 x the time per frame of a sequential read; ratio: seek / 8 frames (target <= 1);\n"
                "first use us: open + seek + read on a new handle, the frame index built by that seek.\n");
    return 0;
}

// A long Layer III stream: tones, sweeps and noise bursts through lame.
bool make_long_stream(const std::string& path, int minutes) {
    // Probes for lame through the shell's exit status, before a pipe is opened to it.
    if (std::system("lame --version > /dev/null 2>&1") != 0) return false;
    // lame is told to expect headerless 16-bit signed little-endian samples at 44.1 kHz. The
    // blocks are written just as they lie in memory, so this relies on a little-endian machine.
    const std::string cmd = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 - " + path;
    FILE* p = popen(cmd.c_str(), "w");
    if (p == nullptr) return false;
    const int rate = 44100;
    // One second of interleaved stereo, 2 x 44100 = 88200 values.
    std::vector<int16_t> block(2 * rate);
    std::mt19937 rng(1);
    for (int second = 0; second < minutes * 60; ++second) {
        for (int i = 0; i < rate; ++i) {
            const double t = second + static_cast<double>(i) / rate;
            // The pitch climbs a semitone each second and wraps after 37: second 0 is 110 Hz,
            // second 12 is 220 Hz, second 36 is 880 Hz, second 37 is 110 Hz again. The right
            // channel runs at 1.5 times this.
            const double f = 110.0 * std::pow(2.0, (second % 37) / 12.0);
            double l = 0.25 * std::sin(2 * 3.14159265358979 * f * t), r = 0.25 * std::sin(2 * 3.14159265358979 * 1.5 * f * t);
            // Every fifth second, starting with second 4, adds noise of up to 0.2 either way. The
            // peak is then 0.25 + 0.2 = 0.45 of full scale, so the casts below cannot overflow.
            if (second % 5 == 4) {
                l += 0.2 * (static_cast<double>(rng() % 2001) / 1000.0 - 1.0);
                r += 0.2 * (static_cast<double>(rng() % 2001) / 1000.0 - 1.0);
            }
            block[2 * static_cast<size_t>(i)] = static_cast<int16_t>(l * 32767);
            block[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(r * 32767);
        }
        if (std::fwrite(block.data(), 2, block.size(), p) != block.size()) break;
    }
    // pclose waits for lame to exit, so the file is complete before anyone opens it.
    return pclose(p) == 0;
}

// Drops the PCM and adds up its length, which the caller checks against the stream's total. The
// addition takes no lock, so calls must not overlap.
int count_sink(void* user, const int16_t*, size_t samples, const mpa_file_format*) {
    *static_cast<uint64_t*>(user) += samples;
    return 0;
}

int parallel_bench(const std::string& file, int minutes) {
    // An existing file is used as it is, whatever its length; minutes matters only when one has to
    // be made.
    if (!std::filesystem::exists(file)) {
        std::printf("making %s (%d minutes, lame) ...\n", file.c_str(), minutes);
        std::fflush(stdout);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        if (!make_long_stream(file, minutes)) {
            std::printf("cannot make the stream (is lame installed?)\n");
            return 1;
        }
    }
    mpa_file* f = nullptr;
    if (mpa_file_open_path(file.c_str(), 0, &f) != MPA_FILE_OK) return 1;
    double t = wall_seconds();
    // The index is built and timed first, so that the one-thread run does not pay for it.
    mpa_file_scan(f);
    const double index_s = wall_seconds() - t;
    mpa_file_info info{};
    info.struct_size = sizeof info;
    mpa_file_get_info(f, &info);
    std::printf("%s: %.1f min, %llu frames, index %.1f ms\n", file.c_str(), info.duration_seconds / 60,
                static_cast<unsigned long long>(info.frames), index_s * 1e3);
    // hardware_concurrency may return 0 when the count is unknown; at least one thread is then
    // used.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<unsigned> counts;
    // Powers of two strictly below the processor count, then the count itself, so it never appears
    // twice: 12 gives 1, 2, 4, 8, 12, and 1 gives just 1.
    for (unsigned n = 1; n < cores; n *= 2) counts.push_back(n);
    counts.push_back(cores);
    double base = 0;
    std::printf("%8s %10s %10s %10s %12s\n", "threads", "wall s", "speed-up", "per thread", "x realtime");
    for (unsigned n : counts) {
        std::vector<double> times;
        for (int pass = 0; pass < 3; ++pass) {
            uint64_t samples = 0;
            t = wall_seconds();
            // The range runs from 0 to the largest value to cover the whole stream; a sample total
            // that differs from info.samples counts as a failure too.
            if (mpa_file_decode_parallel(f, 0, UINT64_MAX, n, count_sink, &samples) != MPA_FILE_OK || samples != info.samples) {
                std::printf("decode failed\n");
                return 1;
            }
            times.push_back(wall_seconds() - t);
        }
        const double w = median(times);
        // The list always starts with 1, so base is set before the first row is printed.
        if (n == 1) base = w;
        // With 8 s on one thread and 1.25 s on eight, speed-up is 6.40 and the share per thread
        // 0.80.
        std::printf("%8u %10.3f %10.2f %10.2f %12.0f\n", n, w, base / w, base / w / n, info.duration_seconds / w);
    }
    mpa_file_close(f);
    // This comparison is optional: without mpg123 the function still returns 0. Its time includes
    // starting the process.
    if (std::system("mpg123 --version > /dev/null 2>&1") == 0) {
        const std::string out = (std::filesystem::temp_directory_path() / "file_bench_mpg123.wav").string();
        std::vector<double> times;
        for (int pass = 0; pass < 3; ++pass) {
            t = wall_seconds();
            const int rc = std::system(("mpg123 -q -w " + out + " " + file).c_str());
            times.push_back(wall_seconds() - t);
            if (rc != 0) std::printf("mpg123 failed\n");
        }
        std::filesystem::remove(out);
        std::printf("mpg123 -w: %.3f s wall (writing the WAV file)\n", median(times));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "seek") == 0) {
        // Shifting by one puts "seek" in the program-name position, which streams_dir skips;
        // otherwise it would be taken for the directory.
        return seek_bench(mpa::bench::streams_dir(argc - 1, argv + 1));
    }
    if (argc >= 2 && std::strcmp(argv[1], "parallel") == 0) {
        int minutes = 60;
        std::string file = std::string(MPA_BENCH_STREAMS_DIR) + "/l3-44k-js-128-long.mp3";
        // Options are read in pairs, so a last option without a value is ignored.
        for (int i = 2; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atoi(argv[i + 1]);
            if (std::strcmp(argv[i], "--file") == 0) file = argv[i + 1];
        }
        // Another length gets its own file name, since an existing 60-minute file would otherwise
        // be reused: 10 minutes gives l3-44k-js-128-10min.mp3. A path the user chose is left
        // alone.
        if (minutes != 60 && file == std::string(MPA_BENCH_STREAMS_DIR) + "/l3-44k-js-128-long.mp3")
            file = std::string(MPA_BENCH_STREAMS_DIR) + "/l3-44k-js-128-" + std::to_string(minutes) + "min.mp3";
        return parallel_bench(file, minutes);
    }
    std::fprintf(stderr, "usage: file_bench seek [DIR] | file_bench parallel [--minutes M] [--file F]\n");
    return 2;
}
