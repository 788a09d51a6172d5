// Portable variants: the SIMD kernels of synthesis/synthesis_lanes.h in the compiler's own
// two-double vectors (kernels/lanes_portable.h), built without any instruction-set flag.

#include "kernels/lanes_portable.h"
#include "synthesis/synthesis_lanes.h"

namespace mpa {
namespace {

struct portable_isa {
    using V = f64x2p;
    using widths = lane_list<f64x2p>;
    static constexpr int window_chains = 8;
    // Six sums, the six windows in use and the loaded halves fill 16 registers.
    static constexpr int window_slots = 6, window_channels = 1;

    // The new vector at v: X[16..31], +0.0, -X[31..17], -X[0..15], stored in the pairs the window
    // sums load again, so that every load takes its value straight from one store.
    static void write_vector(const double* X, double* v) {
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) V::store(v + 2 * c, V::load(X + 16 + 2 * c));
        V::store(v + 16, V{double_pair{0.0, -X[31]}});
#pragma GCC unroll 16
        for (int c = 1; c < 16; ++c) V::store(v + 16 + 2 * c, -reversed(V::load(X + 31 - 2 * c)));
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) V::store(v + 48 + 2 * c, -V::load(X + 2 * c));
    }
};

}  // namespace

void vector_windows_portable(const double* const X[2], int x_step, int n, int nch, double* const ring[2],
                             const unsigned offset[2], double* const out[2]) {
    lane_kernels<portable_isa>::vector_windows(X, x_step, n, nch, ring, offset, out);
}

void dct32_columns_portable(const double* x, int stride, int n, double (*X)[32]) {
    lane_kernels<portable_isa>::dct32_columns(x, stride, n, X);
}

void dct32_rows_portable(const double (*x)[32], int n, double (*X)[32]) {
    lane_kernels<portable_isa>::dct32_rows(x, n, X);
}

}  // namespace mpa
