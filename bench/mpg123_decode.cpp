// libmpg123 in feed mode: the whole stream is handed over once, then output is drawn 4608 bytes
// at a time until the library asks for more input. Signed 16-bit output at every standard rate,
// channel count as coded, no gapless trimming (our decoder trims nothing either).

#include "bench/mpg123_decode.h"

#include <cstring>

#if defined(MPA_HAVE_MPG123)
#include <mpg123.h>
#endif

namespace mpa::bench {

#if defined(MPA_HAVE_MPG123)

bool mpg123_available() {
    static const bool ok = mpg123_init() == MPG123_OK;
    return ok;
}

uint64_t decode_mpg123(const std::vector<uint8_t>& data, std::vector<int16_t>* pcm) {
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (mh == nullptr) return 0;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none(mh);
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    uint64_t bytes = 0;
    if (mpg123_open_feed(mh) == MPG123_OK) {
        alignas(8) unsigned char buffer[4608];
        size_t done = 0;
        int r = mpg123_decode(mh, data.data(), data.size(), buffer, sizeof buffer, &done);
        for (;;) {
            bytes += done;
            if (pcm != nullptr) {
                size_t at = pcm->size();
                pcm->resize(at + done / 2);
                std::memcpy(pcm->data() + at, buffer, done / 2 * 2);
            }
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
            r = mpg123_decode(mh, nullptr, 0, buffer, sizeof buffer, &done);
        }
    }
    mpg123_delete(mh);
    return bytes / 2;
}

#else

bool mpg123_available() { return false; }

uint64_t decode_mpg123(const std::vector<uint8_t>&, std::vector<int16_t>*) { return 0; }

#endif

}  // namespace mpa::bench
