// Decodes the file named first through the installed C++ wrapper; exit 0 when frames came out.
#include <qv_dec_mpa.hpp>

#include <cstdio>
#include <vector>

// Reads the whole file into memory, then keeps feeding the unconsumed rest to the decoder and
// counts the samples. Exit 2 means a wrong argument count or a file that did not open, 1 that no
// frames or samples came out.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) return 2;
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    qv_dec_mpa::decoder d;
    size_t pos = 0, samples = 0;
    for (;;) {
        qv_dec_mpa::feed_result r = d.feed(std::span<const uint8_t>(data).subspan(pos));
        pos += r.consumed;
        samples += r.pcm.size();
        // A call can still deliver a frame after the last byte is consumed, so running out of
        // input alone does not end the loop.
        if (!r.frame_ready && pos >= data.size()) break;
    }
    std::printf("%llu frames, %zu samples\n", static_cast<unsigned long long>(d.stats().frames_decoded), samples);
    return d.stats().frames_decoded > 0 && samples > 0 ? 0 : 1;
}
