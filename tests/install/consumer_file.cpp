// Decodes the file named first through the installed file-level library, with its C interface and
// its C++ classes; exit 0 when both give the same number of samples and the info agrees.
#include <qv_mpa_file.h>
#include <qv_mpa_file.hpp>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    mpa_file* f = nullptr;
    if (mpa_file_open_path(argv[1], 0, &f) != MPA_FILE_OK) return 1;
    mpa_file_info info{};
    info.struct_size = sizeof info;
    if (mpa_file_get_info(f, &info) != MPA_FILE_OK) return 1;
    int16_t buf[4608];
    size_t got = 0, total = 0;
    mpa_file_format fmt;
    while (mpa_file_read(f, buf, 4608, &got, &fmt) >= 0 && got > 0) total += got;
    mpa_file_close(f);

    auto file = qv_mpa_file::file::open(argv[1]);
    if (!file) return 1;
    std::vector<int16_t> pcm(4608);
    size_t again = 0;
    while (auto b = file->read(pcm)) again += b.samples;
    std::printf("%zu samples, %zu through the C++ classes, %llu in the info, libqv_mpa_file %s\n", total, again,
                static_cast<unsigned long long>(info.samples), mpa_file_version());
    return total > 0 && total == again && total == info.samples ? 0 : 1;
}
