// Scan mode: walking long streams header to header, and searching data without headers.
// Reports frames/s and bytes/s of stream; prints the handle size first.
//
//   scan_bench [STREAM_DIR] [Google Benchmark options]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/stream_handle.h"
#include "bench/bench_util.h"
#include "qv_dec_mpa.h"

using namespace mpa::bench;

namespace {

enum walk_rule {
    NEXT_HEADER,    // push again from header start + frame length: every call finds at offset 0
    RETURNED_POSITION,  // push again from the returned position (header + 4): the body is searched
};

uint64_t walk(MPEGin_Audio_stream* h, const std::vector<uint8_t>& data, walk_rule rule) {
    uint64_t frames = 0;
    size_t pos = 0;
    while (pos < data.size()) {
        uint64_t used = h->feed(h, data.data() + pos, static_cast<uint32_t>(data.size() - pos));
        if ((h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) == 0) break;
        ++frames;
        pos += used;
        if (rule == NEXT_HEADER) {
            const audio_format_info* f = nullptr;
            h->control(h, 0, CTRL_GET_FORMAT, &f, 0);
            pos += static_cast<uint64_t>(f->frame_length) - 4;
        }
    }
    return frames;
}

void scan_walk(benchmark::State& state, const std::vector<uint8_t>* data, walk_rule rule) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
    uint64_t frames = 0;
    for (auto _ : state) {
        uint64_t n = walk(h, *data, rule);
        benchmark::DoNotOptimize(n);
        frames += n;
    }
    h->destroy(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(frames / state.iterations());
}

// Random bytes with no acceptable header anywhere: each call drops all but the last 3 bytes.
void scan_garbage(benchmark::State& state, const std::vector<uint8_t>* data) {
    MPEGin_Audio_stream* h = open_MPEGin_Audio_stream();
    h->control(h, 0, CTRL_SCAN_MODE, nullptr, 0);
    for (auto _ : state) {
        uint64_t used = h->feed(h, data->data(), static_cast<uint32_t>(data->size()));
        benchmark::DoNotOptimize(used);
    }
    h->destroy(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
}

std::vector<uint8_t> garbage(size_t n) {
    std::mt19937 rng(7);
    std::vector<uint8_t> g(n);
    for (auto& b : g) b = static_cast<uint8_t>(rng());
    // Break every sync pattern so that nothing is found and the whole buffer is searched.
    for (size_t i = 0; i + 1 < n; ++i)
        if (g[i] == 0xFF && g[i + 1] >= 0xF0) g[i + 1] = 0x0F;
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = streams_dir(argc, argv);
    std::printf("stream_handle: %zu bytes (input window %zu)\n", sizeof(mpa::stream_handle),
                sizeof(mpa::input_window));
    benchmark::AddCustomContext("stream_handle_bytes", std::to_string(sizeof(mpa::stream_handle)));

    // Every stream, and all of them one after another as the long stream.
    static std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
    std::vector<uint8_t> all;
    for (const stream_file& s : stream_set()) {
        std::vector<uint8_t> d = read_file(dir + "/" + s.name);
        if (d.empty()) continue;
        all.insert(all.end(), d.begin(), d.end());
        streams.emplace_back(s.name, std::move(d));
    }
    if (streams.empty()) std::printf("no streams in %s (run bench/make_streams.py): garbage search only\n", dir.c_str());
    if (!all.empty()) streams.emplace_back("all-streams", std::move(all));
    for (const auto& [name, data] : streams) {
        benchmark::RegisterBenchmark(("scan_next_header/" + name).c_str(), scan_walk, &data, NEXT_HEADER);
        benchmark::RegisterBenchmark(("scan_returned_position/" + name).c_str(), scan_walk, &data, RETURNED_POSITION);
    }
    static const std::vector<uint8_t> noise = garbage(1 << 20);
    benchmark::RegisterBenchmark("scan_no_header/1MiB", scan_garbage, &noise);

    // The stream directory is ours, not Google Benchmark's.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        if (i == 0 || argv[i][0] == '-') args.push_back(argv[i]);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
