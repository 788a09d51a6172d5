// The file-level library on arbitrary bytes held in memory: information, tags, a sequential read,
// seeks and the parallel decode. Checked: the sequential read gives as many samples as the
// information says; the samples after every seek equal the sequential read's from that position;
// the parallel decode with three threads equals the sequential read. The first input byte chooses
// the open flags and the seek targets' seed; the rest is the file.

#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "qv_mpa_file.h"

namespace {

struct pcm_runs {
    std::vector<int16_t> pcm;
    std::vector<size_t> value_of;  // first value of each sample
    void append(const int16_t* p, size_t n, unsigned channels) {
        for (size_t i = 0; i < n; ++i) value_of.push_back(pcm.size() + i * channels);
        pcm.insert(pcm.end(), p, p + n * channels);
    }
};

int collect(void* user, const int16_t* pcm, size_t samples, const mpa_file_format* format) {
    static_cast<pcm_runs*>(user)->append(pcm, samples, format->channels);
    return 0;
}

constexpr size_t kMaxSamples = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t config = data[0];
    ++data;
    --size;
    mpa_file* f = nullptr;
    if (mpa_file_open_memory(data, size, (config & 1) ? MPA_FILE_NO_GAPLESS : 0, &f) != MPA_FILE_OK) return 0;
    mpa_file_info info{};
    info.struct_size = sizeof info;
    const int rc = mpa_file_get_info(f, &info);
    for (int field = MPA_FILE_TITLE; field <= MPA_FILE_COMMENT; ++field) {
        const char* t = mpa_file_text(f, field);
        if (t != nullptr) FUZZ_CHECK(std::strlen(t) < size + 1024 * 3);
    }
    for (size_t i = 0; i < mpa_file_picture_count(f); ++i) {
        mpa_file_picture p;
        FUZZ_CHECK(mpa_file_picture_at(f, i, &p) == MPA_FILE_OK);
        FUZZ_CHECK(p.size <= size && p.offset + p.size <= size);
    }
    if (rc != MPA_FILE_OK || info.samples > kMaxSamples) {
        mpa_file_close(f);
        return 0;
    }
    pcm_runs seq;
    std::vector<int16_t> buf(4608);
    for (;;) {
        size_t got = 0;
        mpa_file_format fmt{};
        const int r = mpa_file_read(f, buf.data(), buf.size(), &got, &fmt);
        FUZZ_CHECK(r >= 0);
        if (r == MPA_FILE_FORMAT_CHANGED) continue;
        if (got == 0) break;
        seq.append(buf.data(), got, fmt.channels);
    }
    FUZZ_CHECK(seq.value_of.size() == info.samples);
    seq.value_of.push_back(seq.pcm.size());
    uint32_t x = config * 2654435761u + static_cast<uint32_t>(size);
    for (int i = 0; i < 6 && info.samples > 0; ++i) {
        x = x * 1664525u + 1013904223u;
        const uint64_t target = x % info.samples;
        FUZZ_CHECK(mpa_file_seek(f, target) == MPA_FILE_OK);
        FUZZ_CHECK(mpa_file_tell(f) == target);
        pcm_runs part;
        while (part.value_of.size() < 2000) {
            size_t got = 0;
            mpa_file_format fmt{};
            const int r = mpa_file_read(f, buf.data(), buf.size(), &got, &fmt);
            FUZZ_CHECK(r >= 0);
            if (r == MPA_FILE_FORMAT_CHANGED) continue;
            if (got == 0) break;
            part.append(buf.data(), got, fmt.channels);
        }
        const size_t from = seq.value_of[target];
        FUZZ_CHECK(part.pcm.size() <= seq.pcm.size() - from);
        FUZZ_CHECK(std::memcmp(part.pcm.data(), seq.pcm.data() + from, part.pcm.size() * sizeof(int16_t)) == 0);
    }
    pcm_runs par;
    FUZZ_CHECK(mpa_file_decode_parallel(f, 0, UINT64_MAX, 3, collect, &par) == MPA_FILE_OK);
    FUZZ_CHECK(par.pcm == seq.pcm);
    mpa_file_close(f);
    return 0;
}
