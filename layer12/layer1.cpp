// Layer I: bit allocation, scale factors and one slot of samples at a time, requantised and scaled
// into subband_samples[ch][0] for the synthesis filter bank.

#include "layer12/layer1.h"

#include "bitstream/bit_reader.h"
#include "layer12/layer12_tables.h"

namespace mpa {

void read_allocation_l1(input_window& w, int32_t allocation[2][32], const frame_header& h) {
    for (int sb = 0; sb < h.jsbound; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) allocation[ch][sb] = static_cast<int32_t>(read_bits(w, 4));
    }
    // Above jsbound both channels share one allocation field.
    for (int sb = h.jsbound; sb < 32; ++sb) {
        auto a = static_cast<int32_t>(read_bits(w, 4));
        for (int ch = 0; ch < h.nch; ++ch) allocation[ch][sb] = a;
    }
}

void read_scalefactors_l1(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                          const frame_header& h) {
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            scalefactor[ch][0][sb] = allocation[ch][sb] != 0 ? static_cast<int32_t>(read_bits(w, 6)) : 63;
        }
    }
}

void read_samples_l1(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                     const frame_header& h) {
    for (int sb = 0; sb < h.jsbound; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            int32_t a = allocation[ch][sb];
            sample_codes[ch][0][sb] = a != 0 ? read_bits(w, a + 1) : 0;
        }
    }
    for (int sb = h.jsbound; sb < 32; ++sb) {
        int32_t a = allocation[0][sb];
        uint32_t code = a != 0 ? read_bits(w, a + 1) : 0;
        for (int ch = 0; ch < h.nch; ++ch) sample_codes[ch][0][sb] = code;
    }
}

void dequantize_l1_ref(const uint32_t sample_codes[2][3][32], double subband_samples[2][3][32],
                       const int32_t allocation[2][32], const frame_header& h) {
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            int32_t a = allocation[ch][sb];
            if (a == 0) {
                subband_samples[ch][0][sb] = 0.0;
                continue;
            }
            uint32_t code = sample_codes[ch][0][sb];
            uint32_t half = uint32_t{1} << a;  // 2^a; the code has a + 1 bits
            double b = (code & half) != 0 ? 0.0 : -1.0;
            double f = static_cast<double>(code & (half - 1u)) / static_cast<double>(half) + b;
            double full = static_cast<double>(half << 1);  // 2^(a+1)
            // Sum, then the multiplication, then the division: the output must match to the bit.
            subband_samples[ch][0][sb] = ((f + 1.0 / static_cast<double>(half)) * full) / (full - 1.0);
        }
    }
}

namespace {

// 2^-a for allocation a: exact, as 1.0 / 2^a computed at run time is.
constexpr auto inverse_powers = [] {
    struct table {
        double v[16];
    } t{};
    for (int a = 0; a < 16; ++a) t.v[a] = 1.0 / static_cast<double>(uint32_t{1} << a);
    return t;
}();

}  // namespace

void dequantize_l1_fast(const uint32_t sample_codes[2][3][32], double subband_samples[2][3][32],
                        const int32_t allocation[2][32], const frame_header& h) {
    for (int ch = 0; ch < h.nch; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const int32_t a = allocation[ch][sb];
            if (a == 0) {
                subband_samples[ch][0][sb] = 0.0;
                continue;
            }
            const uint32_t code = sample_codes[ch][0][sb];
            const uint32_t half = uint32_t{1} << a;
            // 2^-a is exact, so multiplying by it is the division by 2^a.
            const double step = a < 16 ? inverse_powers.v[a] : 1.0 / static_cast<double>(half);
            const double b = (code & half) != 0 ? 0.0 : -1.0;
            const double f = static_cast<double>(code & (half - 1u)) * step + b;
            const double full = static_cast<double>(half << 1);
            subband_samples[ch][0][sb] = ((f + step) * full) / (full - 1.0);
        }
    }
}

void dequantize_l1(const uint32_t sample_codes[2][3][32], double subband_samples[2][3][32],
                   const int32_t allocation[2][32], const frame_header& h) {
#if MPA_FAST_KERNELS
    dequantize_l1_fast(sample_codes, subband_samples, allocation, h);
#else
    dequantize_l1_ref(sample_codes, subband_samples, allocation, h);
#endif
}

void scale_samples_l1(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32],
                      const frame_header& h) {
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) subband_samples[ch][0][sb] *= scalefactor_table[scalefactor[ch][0][sb]];
    }
}

}  // namespace mpa
