// Whole-stream decoding, single-threaded, streams held in memory: CPU seconds per pass (median),
// times realtime, and the ratio to libmpg123 timed in the same run with passes interleaved.
//
//   decode_bench [STREAM_DIR] [--passes=N] [--only=SUBSTRING] [--no-mpg123]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/mpg123_decode.h"

using namespace mpa::bench;

namespace {

struct options {
    int passes = 7;
    std::string only;
    bool mpg123 = true;
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--passes=", 9) == 0) o.passes = std::atoi(argv[i] + 9);
        if (std::strncmp(argv[i], "--only=", 7) == 0) o.only = argv[i] + 7;
        if (std::strcmp(argv[i], "--no-mpg123") == 0) o.mpg123 = false;
    }
    if (o.passes < 1) o.passes = 1;
    return o;
}

// Largest difference and PSNR over the common length (99 dB when identical).
void compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int& max_diff, double& psnr) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    double sum = 0.0;
    max_diff = 0;
    for (size_t i = 0; i < n; ++i) {
        int d = a[i] - b[i];
        if (d < 0) d = -d;
        if (d > max_diff) max_diff = d;
        sum += static_cast<double>(d) * d;
    }
    psnr = sum == 0.0 || n == 0 ? 99.0 : 10.0 * std::log10(32767.0 * 32767.0 / (sum / static_cast<double>(n)));
}

template <typename F>
double time_pass(F&& f) {
    double t0 = thread_cpu_seconds();
    f();
    return thread_cpu_seconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    std::string dir = streams_dir(argc, argv);
    bool theirs = o.mpg123 && mpg123_available();
    std::printf("streams: %s\npasses: %d (median CPU time per pass)\ncomparison: %s\n\n", dir.c_str(), o.passes,
                theirs ? "libmpg123, passes interleaved" : "none (libmpg123 not built in or disabled)");
    std::printf("%-22s %-28s %7s %10s %9s", "stream", "format", "seconds", "ours ms", "x rt");
    if (theirs) std::printf(" %10s %9s %7s %12s %12s %8s %6s", "mpg123 ms", "x rt", "ratio", "samples", "mpg123 smp", "max diff", "PSNR");
    std::printf("\n");

    int found = 0;
    for (const stream_file& s : stream_set()) {
        if (!o.only.empty() && s.name.find(o.only) == std::string::npos) continue;
        std::vector<uint8_t> data = read_file(dir + "/" + s.name);
        if (data.empty()) {
            std::printf("%-22s missing (run bench/make_streams.py)\n", s.name.c_str());
            continue;
        }
        ++found;
        stream_info info = scan_stream(data);

        // An untimed pass of each, keeping the PCM, warms the caches and checks the outputs agree.
        std::vector<int16_t> pcm_ours, pcm_theirs;
        uint64_t n_ours = decode_ours(data, &pcm_ours);
        uint64_t n_theirs = theirs ? decode_mpg123(data, &pcm_theirs) : 0;

        std::vector<double> t_ours, t_theirs;
        volatile uint64_t sink = 0;
        for (int p = 0; p < o.passes; ++p) {
            // Alternate which decoder goes first so neither always runs on a warmer machine.
            bool ours_first = p % 2 == 0;
            for (int k = 0; k < 2; ++k) {
                if ((k == 0) == ours_first) {
                    t_ours.push_back(time_pass([&] { sink = sink + decode_ours(data); }));
                } else if (theirs) {
                    t_theirs.push_back(time_pass([&] { sink = sink + decode_mpg123(data); }));
                }
            }
        }
        double ours = median(t_ours);
        std::printf("%-22s %-28s %7.2f %10.2f %9.1f", s.name.c_str(), s.what.c_str(), info.seconds, 1e3 * ours,
                    info.seconds / ours);
        if (theirs) {
            double other = median(t_theirs);
            // Ratio of each interleaved pair, then the median: drift in the machine's speed
            // during the run cancels within a pair.
            std::vector<double> ratios;
            for (size_t p = 0; p < t_ours.size() && p < t_theirs.size(); ++p) ratios.push_back(t_ours[p] / t_theirs[p]);
            int max_diff = 0;
            double psnr = 0.0;
            compare(pcm_ours, pcm_theirs, max_diff, psnr);
            std::printf(" %10.2f %9.1f %7.2f %12llu %12llu %8d %6.1f", 1e3 * other, info.seconds / other, median(ratios),
                        static_cast<unsigned long long>(n_ours), static_cast<unsigned long long>(n_theirs), max_diff,
                        psnr);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (found == 0) {
        std::printf("no streams found in %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
