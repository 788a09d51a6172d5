// Input window: staging of the caller's bytes, dropping from the front, stop/exhausted flags.

#include "framing/input_window.h"

#include <cstring>

namespace mpa {

void set_source(window_bytes& w, const uint8_t* data, uint32_t length) {
    w.source = data;
    w.remaining = length;
    w.exhausted = 0;
}

void start_decode_call(window_bytes& w) {
    w.stop = 0;
    w.fill = w.retained;
    w.copied = w.retained;  // the previous call copied what it retained
}

void start_scan_call(window_bytes& w) {
    w.frame_start = w.buffer;
    w.fill = 0;
    w.retained = 0;
    w.stop = 0;
}

uint32_t fill_window(window_bytes& w) {
    // The lazy fill's count, with its bytes copied at once.
    const uint32_t n = fill_window_lazy(w);
    if (n != 0) std::memcpy(w.buffer + w.fill - n, w.source - n, n);
    return n;
}

void consume_window(window_bytes& w, uint32_t n) {
    if (n != 0 && n <= w.fill) {
        std::memmove(w.buffer, w.buffer + n, w.fill - n);
        w.fill -= n;
    }
    w.stop = w.fill <= 3 ? 1 : 0;
}

uint32_t fill_window_lazy(window_bytes& w) {
    uint32_t space = WINDOW_BYTES - w.fill;
    uint32_t n = space < w.remaining ? space : w.remaining;
    w.remaining -= n;
    w.source += n;
    w.fill += n;
    w.frame_start = w.buffer;
    w.stop = w.fill <= 3 ? 1 : 0;
    w.exhausted = w.remaining == 0 ? 1 : 0;
    return n;
}

void copy_window(window_bytes& w, uint32_t upto) {
    if (upto > w.fill) upto = w.fill;
    if (upto <= w.copied) return;
    std::memcpy(w.buffer + w.copied, w.source - (w.fill - w.copied), upto - w.copied);
    w.copied = upto;
}

void consume_window_lazy(window_bytes& w, uint32_t n) {
    if (n != 0 && n <= w.fill) {
        // Bytes not copied yet stay where they are in the caller's data.
        if (n < w.copied) {
            std::memmove(w.buffer, w.buffer + n, w.copied - n);
            w.copied -= n;
        } else {
            w.copied = 0;
        }
        w.fill -= n;
    }
    w.stop = w.fill <= 3 ? 1 : 0;
}

}  // namespace mpa
