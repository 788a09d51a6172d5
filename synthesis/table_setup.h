// Tables written into every handle at creation (alias coefficients, IMDCT windows) and the
// filter state they sit beside (overlap buffer, synthesis rings).
#pragma once

#include <cstdint>

namespace mpa {

struct filter_state {
    double alias_coefficients[16];  // ca[0..7], then cs[0..7]
    double imdct_windows[4][36];    // block types 0..3
    // Per channel, the tail of the last granule: [i][sb] is line i of subband sb, slot-major as
    // the hybrid bank kernels read it.
    double overlap_buffer[2][18][32];
    // Both channels' rings of 1024 doubles, from the first 64-byte boundary on (channel_ring):
    // wide loads that straddle cache lines would cost the window sums a quarter of their time.
    double v_ring[2 * 1024 + 8];
};

// The first double of area on a 64-byte boundary, for an area given eight doubles of room for it.
inline double* from_cache_line(double* area) {
    const auto misaligned = static_cast<unsigned>(reinterpret_cast<uintptr_t>(area) % 64 / sizeof(double));
    return area + (8 - misaligned) % 8;
}

// Channel ch's ring. The handle never moves, so the ring keeps its place for the handle's life.
inline double* channel_ring(filter_state& f, int ch) { return from_cache_line(f.v_ring) + 1024 * ch; }

int setup_tables(filter_state& f);

}  // namespace mpa
