// The C++ side of the Python overhead figure: the whole decode of one file through libqv_mpa_file
// on one thread (open by path, exact length from the index, read into one buffer of that length),
// as qv_dec_mpa.decode(path, threads=1) does it. Prints the median wall time of the passes.
//   file_decode_bench FILE [--passes=N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qv_mpa_file.h"

namespace {

double decode_once(const char* path, uint64_t& samples) {
    auto start = std::chrono::steady_clock::now();
    mpa_file* file = nullptr;
    if (mpa_file_open_path(path, 0, &file) != MPA_FILE_OK) return -1;
    mpa_file_info info{};
    info.struct_size = sizeof info;
    if (mpa_file_get_info(file, &info) != MPA_FILE_OK) return -1;
    size_t values = static_cast<size_t>(info.samples) * info.channels;
    std::unique_ptr<int16_t[]> pcm(new int16_t[std::max<size_t>(values, 1)]);
    size_t filled = 0;
    for (;;) {
        size_t got = 0;
        size_t room = std::min<size_t>(values - filled, 1152 * 8 * info.channels);
        if (room == 0) break;
        int code = mpa_file_read(file, pcm.get() + filled, room, &got, nullptr);
        if (code != MPA_FILE_OK || got == 0) break;
        filled += got * info.channels;
    }
    mpa_file_close(file);
    samples = filled / info.channels;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    int passes = 11;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--passes=", 9) == 0) {
            passes = std::max(1, std::atoi(argv[i] + 9));
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: file_decode_bench FILE [--passes=N]\n");
        return 2;
    }
    std::vector<double> times;
    uint64_t samples = 0;
    for (int p = 0; p < passes; ++p) {
        double t = decode_once(path, samples);
        if (t < 0) {
            std::fprintf(stderr, "file_decode_bench: %s cannot be decoded\n", path);
            return 1;
        }
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f %llu\n", times[times.size() / 2], static_cast<unsigned long long>(samples));
    return 0;
}
