// Parallel decoding: N threads, each with its own handle, each decoding the same stream a fixed
// number of times. Parallel efficiency = throughput(N) / (N x throughput(1)), by wall time.
// The CPU column compares CPU seconds per pass instead: it leaves out time lost to other
// processes on a shared machine and shows only what the threads cost each other (caches,
// memory, clock).
//
//   scaling_bench [STREAM_DIR] [--stream=NAME] [--passes=P] [--max-threads=N] [--repeat=R]

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

using namespace mpa::bench;

namespace {

struct options {
    std::string stream = "l3-44k-js-128.mp3";
    int passes = 4;       // whole-stream decodes per thread
    int max_threads = 0;  // 0: hardware concurrency
    int repeat = 3;       // rounds over all thread counts; each count keeps its fastest
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--stream=", 9) == 0) o.stream = argv[i] + 9;
        if (std::strncmp(argv[i], "--passes=", 9) == 0) o.passes = std::atoi(argv[i] + 9);
        if (std::strncmp(argv[i], "--max-threads=", 14) == 0) o.max_threads = std::atoi(argv[i] + 14);
        if (std::strncmp(argv[i], "--repeat=", 9) == 0) o.repeat = std::atoi(argv[i] + 9);
    }
    if (o.passes < 1) o.passes = 1;
    if (o.repeat < 1) o.repeat = 1;
    if (o.max_threads < 1) o.max_threads = static_cast<int>(std::thread::hardware_concurrency());
    if (o.max_threads < 1) o.max_threads = 1;
    return o;
}

struct run_result {
    double wall = 0.0;  // for every thread to finish, from a common start
    double cpu = 0.0;   // mean over the threads
};

run_result run(int n, const std::vector<uint8_t>& data, int passes) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<double> cpu(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            double c0 = thread_cpu_seconds();
            for (int p = 0; p < passes; ++p) decode_ours(data);
            cpu[static_cast<size_t>(t)] = thread_cpu_seconds() - c0;
        });
    }
    while (ready.load() != n) std::this_thread::yield();
    double t0 = wall_seconds();
    go.store(true, std::memory_order_release);
    for (auto& th : threads) th.join();
    run_result r;
    r.wall = wall_seconds() - t0;
    for (double c : cpu) r.cpu += c / n;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    std::string dir = streams_dir(argc, argv);
    std::vector<uint8_t> data = read_file(dir + "/" + o.stream);
    if (data.empty()) {
        std::printf("%s/%s missing (run bench/make_streams.py)\n", dir.c_str(), o.stream.c_str());
        return 1;
    }
    double seconds = scan_stream(data).seconds;
    std::printf("stream: %s (%.2f s of audio), %d passes per thread, best of %d runs, %u hardware threads\n\n",
                o.stream.c_str(), seconds, o.passes, o.repeat, std::thread::hardware_concurrency());
    std::printf("%7s %10s %14s %11s %14s %11s\n", "threads", "wall s", "x rt (total)", "efficiency", "CPU s/thread",
                "CPU effic.");
    decode_ours(data);  // warm-up
    // Rounds over every thread count, so that a change in the machine's load between the first
    // and the last count touches all of them alike; each count keeps its fastest round.
    std::vector<run_result> best(static_cast<size_t>(o.max_threads) + 1);
    for (int r = 0; r < o.repeat; ++r) {
        for (int n = 1; n <= o.max_threads; ++n) {
            run_result t = run(n, data, o.passes);
            run_result& b = best[static_cast<size_t>(n)];
            if (r == 0 || t.wall < b.wall) b = t;
        }
    }
    double single = o.passes * seconds / best[1].wall;  // audio seconds per wall second
    for (int n = 1; n <= o.max_threads; ++n) {
        const run_result& b = best[static_cast<size_t>(n)];
        double throughput = n * o.passes * seconds / b.wall;
        std::printf("%7d %10.3f %14.1f %11.3f %14.3f %11.3f\n", n, b.wall, throughput, throughput / (n * single), b.cpu,
                    best[1].cpu / b.cpu);
    }
    return 0;
}
