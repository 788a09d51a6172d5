// Tables written into every handle at creation: the alias-reduction butterflies and the four
// IMDCT window rows, beside the overlap buffer they start from. The rings are left as the
// handle's zeroing made them.

#include "synthesis/table_setup.h"

#include <cmath>

namespace mpa {
namespace {

constexpr double ALIAS_C[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// pi as 3.14159265358979, as the decoder has always taken it: the windows must match to the bit.
// The step is divided once and then multiplied, never recomputed per entry.
constexpr double PI_SHORT = 3.14159265358979;

}  // namespace

int setup_tables(filter_state& f) {
    for (int i = 0; i < 8; ++i) {
        const double c = ALIAS_C[i];
        const double root = std::sqrt(1.0 + c * c);
        f.alias_coefficients[i] = c / root;
        f.alias_coefficients[8 + i] = 1.0 / root;
    }

    const double long_step = PI_SHORT / 36;
    const double short_step = PI_SHORT / 12;
    double l[36];
    double s[12];
    for (int i = 0; i < 36; ++i) l[i] = std::sin((i + 0.5) * long_step);
    for (int i = 0; i < 12; ++i) s[i] = std::sin((i + 0.5) * short_step);

    for (int i = 0; i < 36; ++i) f.imdct_windows[0][i] = l[i];

    for (int i = 0; i < 18; ++i) f.imdct_windows[1][i] = l[i];
    for (int i = 18; i < 24; ++i) f.imdct_windows[1][i] = 1.0;
    for (int i = 24; i < 30; ++i) f.imdct_windows[1][i] = s[i - 18];
    for (int i = 30; i < 36; ++i) f.imdct_windows[1][i] = 0.0;

    for (int i = 0; i < 12; ++i) f.imdct_windows[2][i] = s[i];
    for (int i = 12; i < 36; ++i) f.imdct_windows[2][i] = 0.0;

    for (int i = 0; i < 6; ++i) f.imdct_windows[3][i] = 0.0;
    for (int i = 6; i < 12; ++i) f.imdct_windows[3][i] = s[i - 6];
    for (int i = 12; i < 18; ++i) f.imdct_windows[3][i] = 1.0;
    for (int i = 18; i < 36; ++i) f.imdct_windows[3][i] = l[i];

    for (auto& channel : f.overlap_buffer)
        for (auto& row : channel)
            for (double& value : row) value = 0.0;
    return 0;
}

}  // namespace mpa
