// Tables written into every handle at creation (alias coefficients, IMDCT windows) and the
// filter state they sit beside (overlap buffer, synthesis rings).
#pragma once

namespace mpa {

struct filter_state {
    double alias_coefficients[16];  // ca[0..7], then cs[0..7]
    double imdct_windows[4][36];    // block types 0..3
    double overlap_buffer[2][32][18];
    double v_ring[2][1024];
};

int setup_tables(filter_state& f);

}  // namespace mpa
