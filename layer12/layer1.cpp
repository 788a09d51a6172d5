// Layer I: bit allocation and scale factors, and the twelve slots of samples of a frame,
// requantised and scaled for the synthesis filter bank: slot by slot as the text reads them
// (_ref), or all codes first and then each subband's samples from the frame's plan (_fast).

#include "layer12/layer1.h"

#include <cstddef>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "layer12/layer12_tables.h"
#include "layer12/sample_forms.h"

namespace mpa {

namespace {

// The field loops, shared by the _ref twins (read_bits_ref) and the _fast ones (a bit cursor):
// read(n) gives the next n bits.
template <class Read>
void allocation_fields_l1(Read read, int32_t allocation[2][32], const frame_header& h) {
    for (int sb = 0; sb < h.jsbound; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) allocation[ch][sb] = static_cast<int32_t>(read(4));
    }
    // Above jsbound both channels share one allocation field.
    for (int sb = h.jsbound; sb < 32; ++sb) {
        auto a = static_cast<int32_t>(read(4));
        for (int ch = 0; ch < h.nch; ++ch) allocation[ch][sb] = a;
    }
}

template <class Read>
void scalefactor_fields_l1(Read read, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                           const frame_header& h) {
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            scalefactor[ch][0][sb] = allocation[ch][sb] != 0 ? static_cast<int32_t>(read(6)) : 63;
        }
    }
}

}  // namespace

void read_allocation_l1_ref(input_window& w, int32_t allocation[2][32], const frame_header& h) {
    allocation_fields_l1([&](int n) { return read_bits_ref(w, n); }, allocation, h);
}

void read_scalefactors_l1_ref(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                              const frame_header& h) {
    scalefactor_fields_l1([&](int n) { return read_bits_ref(w, n); }, allocation, scalefactor, h);
}

void read_allocation_l1_fast(input_window& w, int32_t allocation[2][32], const frame_header& h) {
    bit_cursor c = open_bit_cursor(w);
    allocation_fields_l1([&](int n) { return read_cursor(c, n); }, allocation, h);
    close_bit_cursor(w, c);
}

void read_scalefactors_l1_fast(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                               const frame_header& h) {
    bit_cursor c = open_bit_cursor(w);
    scalefactor_fields_l1([&](int n) { return read_cursor(c, n); }, allocation, scalefactor, h);
    close_bit_cursor(w, c);
}

void read_slot_codes_l1(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                        const frame_header& h) {
    for (int sb = 0; sb < h.jsbound; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            int32_t a = allocation[ch][sb];
            sample_codes[ch][0][sb] = a != 0 ? read_bits_ref(w, a + 1) : 0;
        }
    }
    for (int sb = h.jsbound; sb < 32; ++sb) {
        int32_t a = allocation[0][sb];
        uint32_t code = a != 0 ? read_bits_ref(w, a + 1) : 0;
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

void scale_samples_l1(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32], const frame_header& h) {
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) subband_samples[ch][0][sb] *= scalefactor_table[scalefactor[ch][0][sb]];
    }
}

void plan_samples_l1(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l1_sample_plan& plan) {
    plan.nch = h.nch;
    plan.reads = 0;
    plan.outputs = 0;
    // Entries are written for every subband and kept where something is allocated: the
    // allocations of a frame follow no pattern a branch could learn.
    const int jsbound = h.jsbound < 32 ? h.jsbound : 32;
    for (int sb = 0; sb < jsbound; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            const int32_t a = allocation[ch][sb] & 15;
            plan.output[plan.outputs] = {scalefactor_table[scalefactor[ch][0][sb]], a, 32 * ch + sb, plan.reads};
            plan.bits[plan.reads] = a + 1;
            plan.outputs += a != 0;
            plan.reads += a != 0;
        }
    }
    // A subband both channels share is read once and dequantised with each channel's own allocation.
    for (int sb = jsbound; sb < 32; ++sb) {
        const int32_t a = allocation[0][sb] & 15;
        const int32_t read = a != 0 ? plan.reads : L1_NO_READ;
        for (int ch = 0; ch < h.nch; ++ch) {
            const int32_t a_ch = allocation[ch][sb] & 15;
            plan.output[plan.outputs] = {scalefactor_table[scalefactor[ch][0][sb]], a_ch, 32 * ch + sb, read};
            plan.outputs += a_ch != 0;
        }
        plan.bits[plan.reads] = a + 1;
        plan.reads += a != 0;
    }
}

void read_samples_l1_ref(input_window& w, const l1_fields& f, const frame_header& h, double out[][32]) {
    uint32_t codes[2][3][32];
    double samples[2][3][32];
    for (int t = 0; t < 12; ++t) {
        read_slot_codes_l1(w, codes, f.allocation, h);
        dequantize_l1_ref(codes, samples, f.allocation, h);
        scale_samples_l1(samples, f.scalefactor, h);
        for (int ch = 0; ch < h.nch; ++ch) {
            for (int sb = 0; sb < 32; ++sb) out[t * h.nch + ch][sb] = samples[ch][0][sb];
        }
    }
}

void read_codes_l1(input_window& w, const l1_sample_plan& plan, int32_t codes[L1_NO_READ + 1][12], double out[][32]) {
    std::memset(out, 0, sizeof(double) * 12 * 32 * static_cast<size_t>(plan.nch));
    for (int t = 0; t < 12; ++t) codes[L1_NO_READ][t] = 0;
    bit_cursor c = open_bit_cursor(w);
    for (int t = 0; t < 12; ++t) {
        for (int r = 0; r < plan.reads; ++r) codes[r][t] = static_cast<int32_t>(read_cursor(c, plan.bits[r]));
    }
    close_bit_cursor(w, c);
}

void read_samples_l1_fast(input_window& w, const l1_fields& f, const frame_header&, double out[][32]) {
    const l1_sample_plan& plan = f.plan;
    const int nch = plan.nch;
    int32_t codes[L1_NO_READ + 1][12];
    read_codes_l1(w, plan, codes, out);
    for (int o = 0; o < plan.outputs; ++o) {
        const l1_sample_output& p = plan.output[o];
        const l1_quantizer& q = l1_quantizers.q[p.allocation];
        const int32_t* code = codes[p.read];
        // Channel ch, subband sb of slot t is out[t * nch + ch][sb].
        const int ch = p.offset / 32;
        const int sb = p.offset % 32;
        // (code - 2^a) * 2^-a is the fraction plus its -1 or 0, exactly.
        for (int t = 0; t < 12; ++t) {
            const double x = static_cast<double>((code[t] & q.mask) - q.half) * q.step;
            out[t * nch + ch][sb] = (((x + q.step) * q.full) / q.den) * p.factor;
        }
    }
}

}  // namespace mpa
