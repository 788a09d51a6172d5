// Layer I: bit allocation, scale factors and one slot of samples at a time, requantised and scaled
// into subband_samples[ch][0] for the synthesis filter bank.

#include "layer12/layer1.h"

#include <cstddef>
#include <cstring>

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

namespace mpa {

namespace {

// The sample of a code of allocation a, as dequantize_l1_ref forms it.
double dequantized_l1(uint32_t code, int32_t a) {
    const uint32_t half = uint32_t{1} << a;
    const double b = (code & half) != 0 ? 0.0 : -1.0;
    const double f = static_cast<double>(code & (half - 1u)) / static_cast<double>(half) + b;
    const double full = static_cast<double>(half << 1);
    return ((f + 1.0 / static_cast<double>(half)) * full) / (full - 1.0);
}

}  // namespace

void plan_samples_l1(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l1_sample_plan& plan) {
    plan.nch = h.nch;
    plan.reads = 0;
    // A list of an allocation's samples costs one division per code; it is formed where the
    // frame's samples of that allocation would need more.
    int32_t uses[16] = {};
    for (int ch = 0; ch < h.nch; ++ch) {
        for (int sb = 0; sb < 32; ++sb) ++uses[allocation[ch][sb] & 15];
    }
    bool listed[16] = {};
    for (int a = 1; a < L1_LIST_BITS; ++a) {
        listed[a] = 12 * uses[a] > (2 << a);
        if (!listed[a]) continue;
        for (uint32_t code = 0; code < (2u << a); ++code) plan.values[a - 1][code] = dequantized_l1(code, a);
    }
    int32_t outputs = 0;
    for (int sb = 0; sb < 32; ++sb) {
        const bool shared = sb >= h.jsbound;
        for (int ch = 0; ch < (shared ? 1 : h.nch); ++ch) {
            l1_sample_read& r = plan.read[plan.reads];
            r.bits = allocation[ch][sb] != 0 ? allocation[ch][sb] + 1 : 0;
            r.first = outputs;
            r.count = 0;
            // A subband both channels share is read once and dequantised with each channel's own allocation.
            for (int out = ch; out < (shared ? h.nch : ch + 1); ++out) {
                const int32_t a = allocation[out][sb];
                if (a == 0) continue;
                l1_sample_output& o = plan.output[outputs + r.count++];
                const uint32_t half = uint32_t{1} << a;
                o.step = 1.0 / static_cast<double>(half);
                o.full = static_cast<double>(half << 1);
                o.den = o.full - 1.0;
                o.factor = scalefactor_table[scalefactor[out][0][sb]];
                o.mask = 2 * half - 1u;
                o.half = static_cast<int32_t>(half);
                o.offset = 32 * out + sb;
                o.list = a < 16 && listed[a] ? a - 1 : -1;
            }
            outputs += r.count;
            if (r.count > 0) ++plan.reads;
        }
    }
}

void read_frame_l1_ref(input_window& w, const int32_t allocation[2][32], const int32_t scalefactor[2][3][32],
                       const frame_header& h, double out[][32]) {
    uint32_t codes[2][3][32];
    double samples[2][3][32];
    for (int t = 0; t < 12; ++t) {
        read_samples_l1(w, codes, allocation, h);
        dequantize_l1_ref(codes, samples, allocation, h);
        scale_samples_l1(samples, scalefactor, h);
        for (int ch = 0; ch < h.nch; ++ch) {
            for (int sb = 0; sb < 32; ++sb) out[t * h.nch + ch][sb] = samples[ch][0][sb];
        }
    }
}

void read_frame_l1_fast(input_window& w, const l1_sample_plan& plan, double out[][32]) {
    const int nch = plan.nch;
    std::memset(out, 0, sizeof(double) * 32 * 12 * static_cast<size_t>(nch));
    bit_cursor c = open_bit_cursor(w);
    double* slot = out[0];
    for (int t = 0; t < 12; ++t, slot += 32 * nch) {
        for (int r = 0; r < plan.reads; ++r) {
            const l1_sample_read& rd = plan.read[r];
            const uint32_t code = rd.bits != 0 ? static_cast<uint32_t>(read_cursor(c, rd.bits)) : 0;
            for (int o = rd.first; o < rd.first + rd.count; ++o) {
                const l1_sample_output& p = plan.output[o];
                if (p.list >= 0) {
                    slot[p.offset] = plan.values[p.list][code & p.mask] * p.factor;
                } else {
                    // (code - 2^a) * 2^-a is the fraction plus its -1 or 0, exactly.
                    const double f = static_cast<double>(static_cast<int32_t>(code & p.mask) - p.half) * p.step;
                    slot[p.offset] = (((f + p.step) * p.full) / p.den) * p.factor;
                }
            }
        }
    }
    close_bit_cursor(w, c);
}

}  // namespace mpa
