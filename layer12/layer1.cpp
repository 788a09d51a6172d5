// Layer I: bit allocation and scale factors, and the twelve slots of samples of a frame,
// requantised and scaled for the synthesis filter bank: slot by slot as the text reads them
// (_ref), or all codes first and then each subband's samples from the frame's plan (_fast).

#include "layer12/layer1.h"

#include <cstddef>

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

namespace {

// The fields of allocation_fields_l1 for nch channels: all of them four bits and in a row, so
// fourteen come from each load (56 of the at least 57 bits it gives), then go to their subbands.
template <int nch>
uint64_t allocation_fields_l1_fast(const bit_cursor& c, int32_t allocation[2][32], int jsbound) {
    const frame_words f = open_frame_words(c);
    const int n = jsbound * nch + 32 - jsbound;
    int32_t field[64 + 13];
    for (int i = 0; i < n; i += 14) {
        const uint64_t word = frame_word(f, c.pos + 4 * static_cast<uint64_t>(i));
#pragma GCC unroll 14
        for (int k = 0; k < 14; ++k) field[i + k] = static_cast<int32_t>((word >> (60 - 4 * k)) & 15u);
    }
    for (int sb = 0; sb < jsbound; ++sb) {
        for (int ch = 0; ch < nch; ++ch) allocation[ch][sb] = field[nch * sb + ch];
    }
    for (int sb = jsbound; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) allocation[ch][sb] = field[nch * jsbound + sb - jsbound];
    }
    return c.pos + 4 * static_cast<uint64_t>(n);
}

}  // namespace

void read_allocation_l1_fast(input_window& w, int32_t allocation[2][32], const frame_header& h) {
    bit_cursor c = open_bit_cursor(w);
    const int jsbound = h.jsbound < 32 ? h.jsbound : 32;
    c.pos = h.nch == 2 ? allocation_fields_l1_fast<2>(c, allocation, jsbound)
                       : allocation_fields_l1_fast<1>(c, allocation, jsbound);
    close_bit_cursor(w, c);
}

namespace {

// The fields of scalefactor_fields_l1 for nch channels without a branch on the allocation: six
// bits are loaded at the position for every subband and taken where it has an allocation. Each
// load depends on nothing but the position, which only the allocation moves.
template <int nch>
uint64_t scalefactor_fields_l1_fast(const bit_cursor& c, const int32_t allocation[2][32],
                                    int32_t scalefactor[2][3][32]) {
    // The fields stand in a row, one per subband and channel with an allocation: nine come from
    // each load (54 of the at least 57 bits it gives), and the j-th goes to the j-th such subband.
    int n = 0;
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) n += allocation[ch][sb] != 0 ? 1 : 0;
    }
    const frame_words f = open_frame_words(c);
    int32_t field[64 + 8];
    for (int i = 0; i < n; i += 9) {
        const uint64_t word = frame_word(f, c.pos + 6 * static_cast<uint64_t>(i));
#pragma GCC unroll 9
        for (int k = 0; k < 9; ++k) field[i + k] = static_cast<int32_t>((word >> (58 - 6 * k)) & 63u);
    }
    field[n] = 0;  // looked at (and masked off) by the subbands after the last with an allocation
    int j = 0;
    for (int sb = 0; sb < 32; ++sb) {
#pragma GCC unroll 2
        for (int ch = 0; ch < nch; ++ch) {
            const int32_t on = -static_cast<int32_t>(allocation[ch][sb] != 0);  // all ones or zero
            scalefactor[ch][0][sb] = (field[j] & on) | (63 & ~on);
            j -= on;
        }
    }
    return c.pos + 6 * static_cast<uint64_t>(n);
}

}  // namespace

void read_scalefactors_l1_fast(input_window& w, const int32_t allocation[2][32], int32_t scalefactor[2][3][32],
                               const frame_header& h) {
    bit_cursor c = open_bit_cursor(w);
    c.pos = h.nch == 2 ? scalefactor_fields_l1_fast<2>(c, allocation, scalefactor)
                       : scalefactor_fields_l1_fast<1>(c, allocation, scalefactor);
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

namespace {

// The lane constants of each allocation; allocation 0 has no mask, no half and full = 0.
struct l1_lane {
    int32_t mask;
    int32_t half;
    double step;
    double full;
    double den;
};
constexpr auto l1_lanes = [] {
    struct table {
        l1_lane q[16];
    } t{};
    for (int a = 0; a < 16; ++a) {
        const l1_quantizer& q = l1_quantizers.q[a];
        t.q[a] = a != 0 ? l1_lane{q.mask, q.half, q.step, q.full, q.den} : l1_lane{0, 0, q.step, 0.0, q.den};
    }
    return t;
}();

}  // namespace

void plan_samples_l1(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l1_sample_plan& plan) {
    const int nch = h.nch;
    plan.nch = nch;
    // Entries are written for every subband and kept where something is read: the allocations of
    // a frame follow no pattern a branch could learn. The counts stay out of the plan until the
    // end, so that no store to an entry has to be waited for.
    int32_t reads = 0;
    int32_t slot_bits = 0;
    auto add_read = [&](int32_t a, int32_t lane0, int32_t lane1) {
        plan.bits[reads] = a + 1;
        plan.offset[reads] = slot_bits;
        plan.lane[reads][0] = lane0;
        plan.lane[reads][1] = lane1;
        slot_bits += a != 0 ? a + 1 : 0;
        reads += a != 0 ? 1 : 0;
    };
    const int jsbound = h.jsbound < 32 ? h.jsbound : 32;
    for (int sb = 0; sb < jsbound; ++sb) {
        for (int ch = 0; ch < nch; ++ch) add_read(allocation[ch][sb] & 15, 32 * ch + sb, 32 * ch + sb);
    }
    // A subband both channels share is read once and dequantised with each channel's own
    // allocation: the right channel's lanes from jsbound on take their codes from the left's,
    // in groups of four lanes; a bound inside a group (no header gives one) has its codes
    // stored in both lanes.
    const bool copied = nch == 2 && jsbound % 4 != 0;
    for (int sb = jsbound; sb < 32; ++sb) {
        add_read(allocation[0][sb] & 15, sb, copied ? 32 + sb : sb);
        // Channel 1 then forms channel 0's zero codes with its own allocation (no header gives
        // the pair: the two share one field); nothing reads them, so they are written here.
        if (nch == 2 && (allocation[0][sb] & 15) == 0 && (allocation[1][sb] & 15) != 0) [[unlikely]] {
            for (int t = 0; t < 12; ++t) plan.codes[t][sb] = plan.codes[t][32 + sb] = 0;
        }
    }
    plan.reads = reads;
    plan.slot_bits = slot_bits;
    const int shared_from = copied ? 32 : jsbound;
    for (int g = 0; g < 16; ++g) plan.source[g] = g >= 8 && 4 * g - 32 >= shared_from ? 4 * g - 32 : 4 * g;
    for (int ch = 0; ch < nch; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const int lane = 32 * ch + sb;
            const l1_lane& q = l1_lanes.q[allocation[ch][sb] & 15];
            plan.mask[lane] = q.mask;
            plan.half[lane] = q.half;
            plan.step[lane] = q.step;
            plan.full[lane] = q.full;
            plan.den[lane] = q.den;
            plan.factor[lane] = scalefactor_table[scalefactor[ch][0][sb] & 63];
        }
    }
    for (int g = 0; g < 16; ++g)
        plan.active[g] = (plan.mask[4 * g] | plan.mask[4 * g + 1] | plan.mask[4 * g + 2] | plan.mask[4 * g + 3]) != 0;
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

namespace {

// The codes of the twelve slots from start on.
void read_frame_codes_l1(const bit_cursor& c, const l1_sample_plan& plan, uint64_t start, uint64_t slot) {
    const frame_words f = open_frame_words(c);
    // A read sits at the same offset in each of the twelve slots: each entry is taken once for
    // all twelve, whose reads depend on nothing but the start.
    for (int r = 0; r < plan.reads; ++r) {
        const int n = plan.bits[r];
        const int32_t lane = plan.lane[r][0];
        uint64_t pos = start + static_cast<uint64_t>(plan.offset[r]);
        // Unrolled, so that the twelve reads and their stores are laid out apart.
#pragma GCC unroll 12
        for (int t = 0; t < 12; ++t, pos += slot) {
            plan.codes[t][lane] = static_cast<int32_t>(frame_word(f, pos) >> (64 - n));
        }
        if (plan.lane[r][1] != lane) {
            for (int t = 0; t < 12; ++t) plan.codes[t][plan.lane[r][1]] = plan.codes[t][lane];
        }
    }
}

}  // namespace

void read_codes_l1(input_window& w, const l1_sample_plan& plan) {
    bit_cursor c = open_bit_cursor(w);
    const uint64_t start = c.pos;
    const auto slot = static_cast<uint64_t>(plan.slot_bits);
    read_frame_codes_l1(c, plan, start, slot);
    c.pos = start + 12 * slot;
    close_bit_cursor(w, c);
}

}  // namespace mpa
