// Shared pieces of the benchmarks: the stream set, whole-stream decoding through the public
// slots, stream duration from a scan-mode walk, and CPU clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mpa::bench {

struct stream_file {
    std::string name;  // as made by bench/make_streams.py, without directory
    std::string what;  // layer, rate, mode, bitrate
};

// The seven benchmark streams in reporting order.
const std::vector<stream_file>& stream_set();

// First command-line argument that is not an option, else $MPA_BENCH_STREAMS, else the default.
std::string streams_dir(int argc, char** argv);

std::vector<uint8_t> read_file(const std::string& path);  // empty when missing

struct stream_info {
    uint64_t frames = 0;
    double seconds = 0.0;  // sum of samples per frame / sampling frequency over every header
};

// Walks the stream header to header in scan mode.
stream_info scan_stream(const std::vector<uint8_t>& data);

// Decodes the whole stream with a new handle: the whole remainder pushed on every call into a
// 4608-byte host buffer. Returns the number of 16-bit samples delivered (all channels); when
// `pcm` is given the samples are appended to it.
uint64_t decode_ours(const std::vector<uint8_t>& data, std::vector<int16_t>* pcm = nullptr);

double thread_cpu_seconds();
double wall_seconds();

double median(std::vector<double> v);

}  // namespace mpa::bench
