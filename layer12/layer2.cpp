// Layer II: allocation through the header's working copy of the chosen table, scfsi and scale
// factors, and one granule (three slots) of samples at a time with grouped 3-, 5- and 9-step codes.

#include "layer12/layer2.h"

#include <bit>

#include "bitstream/bit_reader.h"
#include "layer12/layer12_tables.h"

namespace mpa {

void read_allocation_l2(input_window& w, int32_t allocation[2][32], const frame_header& h) {
    const alloc_table& table = *h.alloc;
    // When jsbound exceeds sblimit this also visits subbands whose nbal is 0: they read nothing.
    for (int sb = 0; sb < h.jsbound; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            allocation[ch][sb] = static_cast<int32_t>(read_bits(w, table[sb][0].bits));
        }
    }
    for (int sb = h.jsbound; sb < h.sblimit; ++sb) {
        auto a = static_cast<int32_t>(read_bits(w, table[sb][0].bits));
        for (int ch = 0; ch < h.nch; ++ch) allocation[ch][sb] = a;
    }
    for (int sb = h.sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) allocation[ch][sb] = 0;
    }
}

void read_scalefactors_l2(input_window& w, int32_t scfsi[2][32], const int32_t allocation[2][32],
                          int32_t scalefactor[2][3][32], const frame_header& h) {
    for (int sb = 0; sb < h.sblimit; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            if (allocation[ch][sb] != 0) scfsi[ch][sb] = static_cast<int32_t>(read_bits(w, 2));
        }
    }
    for (int sb = h.sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) scfsi[ch][sb] = 0;
    }
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            int32_t x = 63;
            int32_t y = 63;
            int32_t z = 63;
            if (sb < h.sblimit && allocation[ch][sb] != 0) {
                switch (scfsi[ch][sb]) {
                    case 0:
                        x = static_cast<int32_t>(read_bits(w, 6));
                        y = static_cast<int32_t>(read_bits(w, 6));
                        z = static_cast<int32_t>(read_bits(w, 6));
                        break;
                    case 1:
                        x = static_cast<int32_t>(read_bits(w, 6));
                        y = x;
                        z = static_cast<int32_t>(read_bits(w, 6));
                        break;
                    case 2:
                        x = static_cast<int32_t>(read_bits(w, 6));
                        y = x;
                        z = x;
                        break;
                    default:
                        x = static_cast<int32_t>(read_bits(w, 6));
                        y = static_cast<int32_t>(read_bits(w, 6));
                        z = y;
                        break;
                }
            }
            scalefactor[ch][0][sb] = x;
            scalefactor[ch][1][sb] = y;
            scalefactor[ch][2][sb] = z;
        }
    }
}

namespace {

void read_triplet_ref(input_window& w, const alloc_entry& e, int32_t a, uint32_t codes[3]) {
    if (a == 0) {
        codes[0] = codes[1] = codes[2] = 0;
    } else if (e.group == 1) {
        // Codewords beyond the last valid one are split modulo like any other.
        uint32_t word = read_bits_ref(w, e.bits);
        auto steps = static_cast<uint32_t>(e.steps);
        codes[0] = word % steps;
        codes[1] = (word / steps) % steps;
        codes[2] = (word / steps / steps) % steps;
    } else {
        for (int k = 0; k < 3; ++k) codes[k] = read_bits_ref(w, e.bits);
    }
}

}  // namespace

void read_samples_l2_ref(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                         const frame_header& h) {
    const alloc_table& table = *h.alloc;
    for (int sb = 0; sb < h.sblimit; ++sb) {
        uint32_t codes[2][3];
        if (sb < h.jsbound) {
            for (int ch = 0; ch < h.nch; ++ch) read_triplet_ref(w, table[sb][allocation[ch][sb]], allocation[ch][sb], codes[ch]);
        } else {
            read_triplet_ref(w, table[sb][allocation[0][sb]], allocation[0][sb], codes[0]);
            for (int k = 0; k < 3; ++k) codes[1][k] = codes[0][k];
        }
        for (int ch = 0; ch < h.nch; ++ch) {
            for (int k = 0; k < 3; ++k) sample_codes[ch][k][sb] = codes[ch][k];
        }
    }
    for (int sb = h.sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            for (int k = 0; k < 3; ++k) sample_codes[ch][k][sb] = 0;
        }
    }
}

void dequantize_l2_ref(const uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                       double subband_samples[2][3][32], const frame_header& h) {
    const alloc_table& table = *h.alloc;
    for (int sb = 0; sb < 32; ++sb) {
        for (int k = 0; k < 3; ++k) {
            for (int ch = 0; ch < h.nch; ++ch) {
                int32_t a = sb < h.sblimit ? allocation[ch][sb] : 0;
                if (a == 0) {
                    subband_samples[ch][k][sb] = 0.0;
                    continue;
                }
                const alloc_entry& e = table[sb][a];
                int n = 1;  // every quantiser has at least 3 steps, so n >= 2
                while ((uint32_t{1} << n) < static_cast<uint32_t>(e.steps)) ++n;
                uint32_t code = sample_codes[ch][k][sb];
                uint32_t half = uint32_t{1} << (n - 1);
                double b = (code & half) != 0 ? 0.0 : -1.0;
                double f = static_cast<double>(code & (half - 1u)) / static_cast<double>(half) + b;
                subband_samples[ch][k][sb] = (f + quant_D[e.cls]) * quant_C[e.cls];
            }
        }
    }
}

namespace {

// Splits a grouped codeword; a constant divisor lets the compiler multiply instead of divide.
template <uint32_t STEPS>
void split_word(uint32_t word, uint32_t codes[3]) {
    codes[0] = word % STEPS;
    codes[1] = (word / STEPS) % STEPS;
    codes[2] = (word / STEPS / STEPS) % STEPS;
}

void read_triplet_fast(input_window& w, const alloc_entry& e, int32_t a, uint32_t codes[3]) {
    if (a == 0) {
        codes[0] = codes[1] = codes[2] = 0;
    } else if (e.group == 1) {
        const uint32_t word = read_bits_fast(w, e.bits);
        switch (e.steps) {
            case 3: split_word<3>(word, codes); break;
            case 5: split_word<5>(word, codes); break;
            case 9: split_word<9>(word, codes); break;
            default: {
                const auto steps = static_cast<uint32_t>(e.steps);
                codes[0] = word % steps;
                codes[1] = (word / steps) % steps;
                codes[2] = (word / steps / steps) % steps;
                break;
            }
        }
    } else if (e.bits >= 0 && e.bits <= 10) {
        // One read of the three codes leaves the reader as three reads do: it loads the same bytes.
        const uint32_t word = read_bits_fast(w, 3 * e.bits);
        const uint32_t mask = (uint32_t{1} << e.bits) - 1u;
        codes[0] = (word >> (2 * e.bits)) & mask;
        codes[1] = (word >> e.bits) & mask;
        codes[2] = word & mask;
    } else {
        for (int k = 0; k < 3; ++k) codes[k] = read_bits_fast(w, e.bits);
    }
}

// The smallest n >= 1 with 2^n >= steps.
inline int code_bits(int32_t steps) {
    return steps <= 2 ? 1 : static_cast<int>(std::bit_width(static_cast<uint32_t>(steps) - 1u));
}

}  // namespace

void read_samples_l2_fast(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                          const frame_header& h) {
    const alloc_table& table = *h.alloc;
    for (int sb = 0; sb < h.sblimit; ++sb) {
        uint32_t codes[2][3];
        if (sb < h.jsbound) {
            for (int ch = 0; ch < h.nch; ++ch) read_triplet_fast(w, table[sb][allocation[ch][sb]], allocation[ch][sb], codes[ch]);
        } else {
            read_triplet_fast(w, table[sb][allocation[0][sb]], allocation[0][sb], codes[0]);
            for (int k = 0; k < 3; ++k) codes[1][k] = codes[0][k];
        }
        for (int ch = 0; ch < h.nch; ++ch) {
            for (int k = 0; k < 3; ++k) sample_codes[ch][k][sb] = codes[ch][k];
        }
    }
    for (int sb = h.sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            for (int k = 0; k < 3; ++k) sample_codes[ch][k][sb] = 0;
        }
    }
}

void dequantize_l2_fast(const uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                        double subband_samples[2][3][32], const frame_header& h) {
    const alloc_table& table = *h.alloc;
    for (int ch = 0; ch < h.nch; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const int32_t a = sb < h.sblimit ? allocation[ch][sb] : 0;
            if (a == 0) {
                for (int k = 0; k < 3; ++k) subband_samples[ch][k][sb] = 0.0;
                continue;
            }
            const alloc_entry& e = table[sb][a];
            const int n = code_bits(e.steps);
            const uint32_t half = uint32_t{1} << (n - 1);
            // 2^-(n-1) is exact, so multiplying by it is the division by 2^(n-1).
            const double step = 1.0 / static_cast<double>(half);
            const double D = quant_D[e.cls];
            const double C = quant_C[e.cls];
            for (int k = 0; k < 3; ++k) {
                const uint32_t code = sample_codes[ch][k][sb];
                const double b = (code & half) != 0 ? 0.0 : -1.0;
                const double f = static_cast<double>(code & (half - 1u)) * step + b;
                subband_samples[ch][k][sb] = (f + D) * C;
            }
        }
    }
}

void read_samples_l2(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                     const frame_header& h) {
#if MPA_FAST_KERNELS
    read_samples_l2_fast(w, sample_codes, allocation, h);
#else
    read_samples_l2_ref(w, sample_codes, allocation, h);
#endif
}

void dequantize_l2(const uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                   double subband_samples[2][3][32], const frame_header& h) {
#if MPA_FAST_KERNELS
    dequantize_l2_fast(sample_codes, allocation, subband_samples, h);
#else
    dequantize_l2_ref(sample_codes, allocation, subband_samples, h);
#endif
}

void scale_samples_l2(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32],
                      const frame_header& h, int part) {
    for (int sb = 0; sb < h.sblimit; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            double factor = scalefactor_table[scalefactor[ch][part][sb]];
            for (int k = 0; k < 3; ++k) subband_samples[ch][k][sb] *= factor;
        }
    }
}

}  // namespace mpa
