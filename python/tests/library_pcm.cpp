// The library's own PCM of a file, the reference of the Python tests: every sample that
// mpa_file_read delivers, written raw to OUTPUT; prints "channels sample_rate".
//   library_pcm INPUT OUTPUT

#include <cstdio>

#include "qv_mpa_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: library_pcm INPUT OUTPUT\n");
        return 2;
    }
    mpa_file* file = nullptr;
    int code = mpa_file_open_path(argv[1], 0, &file);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (code != MPA_FILE_OK || out == nullptr) {
        std::fprintf(stderr, "library_pcm: %s: %s\n", argv[1], mpa_file_error_text(code));
        return 1;
    }
    static int16_t pcm[1152 * 2 * 4];
    mpa_file_format format{};
    unsigned channels = 0, rate = 0;
    for (;;) {
        size_t got = 0;
        code = mpa_file_read(file, pcm, sizeof pcm / sizeof pcm[0], &got, &format);
        if (code != MPA_FILE_OK || got == 0) break;
        if (channels == 0) {
            channels = format.channels;
            rate = format.sample_rate;
        }
        std::fwrite(pcm, sizeof pcm[0], got * format.channels, out);
    }
    mpa_file_close(file);
    if (std::fclose(out) != 0 || code < 0) {
        std::fprintf(stderr, "library_pcm: %s: %s\n", argv[1], mpa_file_error_text(code));
        return 1;
    }
    std::printf("%u %u\n", channels, rate);
    return 0;
}
