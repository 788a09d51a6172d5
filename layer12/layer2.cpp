// Layer II: allocation through the header's working copy of the chosen table, scfsi and scale
// factors, and the samples of a frame a part (four granules) at a time with grouped 3-, 5- and
// 9-step codes: granule by granule as the text reads them (_ref), or from the frame's plan (_fast).

#include "layer12/layer2.h"

#include <bit>
#include <cstddef>

#include "bitstream/bit_reader.h"
#include "layer12/layer12_tables.h"
#include "layer12/sample_forms.h"

namespace mpa {

namespace {

// The field loops, shared by the _ref twins (read_bits_ref) and the _fast ones (a bit cursor):
// read(n) gives the next n bits, nothing for n = 0.
template <class Read>
void allocation_fields_l2(Read read, int32_t allocation[2][32], const frame_header& h) {
    const alloc_table& table = *h.alloc;
    // When jsbound exceeds sblimit this also visits subbands whose nbal is 0: they read nothing.
    for (int sb = 0; sb < h.jsbound; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            allocation[ch][sb] = static_cast<int32_t>(read(table[sb][0].bits));
        }
    }
    for (int sb = h.jsbound; sb < h.sblimit; ++sb) {
        auto a = static_cast<int32_t>(read(table[sb][0].bits));
        for (int ch = 0; ch < h.nch; ++ch) allocation[ch][sb] = a;
    }
    for (int sb = h.sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) allocation[ch][sb] = 0;
    }
}

template <class Read>
void scalefactor_fields_l2(Read read, int32_t scfsi[2][32], const int32_t allocation[2][32],
                           int32_t scalefactor[2][3][32], const frame_header& h) {
    for (int sb = 0; sb < h.sblimit; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            if (allocation[ch][sb] != 0) scfsi[ch][sb] = static_cast<int32_t>(read(2));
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
                        x = static_cast<int32_t>(read(6));
                        y = static_cast<int32_t>(read(6));
                        z = static_cast<int32_t>(read(6));
                        break;
                    case 1:
                        x = static_cast<int32_t>(read(6));
                        y = x;
                        z = static_cast<int32_t>(read(6));
                        break;
                    case 2:
                        x = static_cast<int32_t>(read(6));
                        y = x;
                        z = x;
                        break;
                    default:
                        x = static_cast<int32_t>(read(6));
                        y = static_cast<int32_t>(read(6));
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

}  // namespace

void read_allocation_l2_ref(input_window& w, int32_t allocation[2][32], const frame_header& h) {
    allocation_fields_l2([&](int n) { return read_bits_ref(w, n); }, allocation, h);
}

void read_scalefactors_l2_ref(input_window& w, int32_t scfsi[2][32], const int32_t allocation[2][32],
                              int32_t scalefactor[2][3][32], const frame_header& h) {
    scalefactor_fields_l2([&](int n) { return read_bits_ref(w, n); }, scfsi, allocation, scalefactor, h);
}

namespace {

// The fields of allocation_fields_l2 for nch channels, from a word loaded again only when the
// next field runs past its 57 bits: the widths come from the table alone, so the loads fall in a
// pattern of the table's.
template <int nch>
uint64_t allocation_fields_l2_fast(const bit_cursor& c, int32_t allocation[2][32], const alloc_table& table,
                                   int jsbound, int sblimit) {
    const frame_words f = open_frame_words(c);
    uint64_t pos = c.pos;
    uint64_t at = pos;  // where word was loaded
    uint64_t word = frame_word(f, at);
    // (x >> 1) >> (63 - n) is the top n bits of x, also for n = 0; n <= 57.
    auto read = [&](int n) {
        if (pos - at + static_cast<uint64_t>(n) > 57) {
            at = pos;
            word = frame_word(f, at);
        }
        const uint64_t v = ((word << (pos - at)) >> 1) >> (63 - n);
        pos += static_cast<uint64_t>(n);
        return static_cast<int32_t>(v);
    };
    for (int sb = 0; sb < jsbound; ++sb) {
        const int nbal = table[sb][0].bits;
        for (int ch = 0; ch < nch; ++ch) allocation[ch][sb] = read(nbal);
    }
    for (int sb = jsbound; sb < sblimit; ++sb) {
        const int32_t a = read(table[sb][0].bits);
        for (int ch = 0; ch < nch; ++ch) allocation[ch][sb] = a;
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) allocation[ch][sb] = 0;
    }
    return pos;
}

}  // namespace

void read_allocation_l2_fast(input_window& w, int32_t allocation[2][32], const frame_header& h) {
    bit_cursor c = open_bit_cursor(w);
    const alloc_table& table = *h.alloc;
    const int jsbound = h.jsbound < 32 ? h.jsbound : 32;
    const int sblimit = h.sblimit < 32 ? h.sblimit : 32;
    c.pos = h.nch == 2 ? allocation_fields_l2_fast<2>(c, allocation, table, jsbound, sblimit)
                       : allocation_fields_l2_fast<1>(c, allocation, table, jsbound, sblimit);
    close_bit_cursor(w, c);
}

namespace {

// The fields of scalefactor_fields_l2 for nch channels without a branch on the allocation or the
// scfsi: the bits of every field a subband may have are loaded at the position, and those it has
// are taken. Each load depends on nothing but the position, which only the fields' widths move.
template <int nch>
uint64_t scalefactor_fields_l2_fast(const bit_cursor& c, int32_t scfsi[2][32], const int32_t allocation[2][32],
                                    int32_t scalefactor[2][3][32], int sblimit) {
    const frame_words f = open_frame_words(c);
    auto peek = [&](uint64_t pos, int n) { return static_cast<int32_t>(frame_word(f, pos) >> (64 - n)); };
    uint64_t pos = c.pos;
    for (int sb = 0; sb < sblimit; ++sb) {
#pragma GCC unroll 2
        for (int ch = 0; ch < nch; ++ch) {
            const int32_t on = -static_cast<int32_t>(allocation[ch][sb] != 0);  // all ones or zero
            const int32_t v = peek(pos, 2);
            pos += static_cast<uint64_t>(2 & on);
            scfsi[ch][sb] = (v & on) | (scfsi[ch][sb] & ~on);
        }
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) scfsi[ch][sb] = 0;
    }
    // Per scfsi k, byte k of each word: the bits of its fields, and where in the 18 bits looked
    // at lie the fields the second and the third part take.
    constexpr uint32_t bits = 12u << 24 | 6u << 16 | 12u << 8 | 18u;
    constexpr uint32_t at_y = 6u << 24 | 12u << 16 | 12u << 8 | 6u;
    constexpr uint32_t at_z = 6u << 24 | 12u << 16 | 6u << 8 | 0u;
    for (int sb = 0; sb < sblimit; ++sb) {
#pragma GCC unroll 2
        for (int ch = 0; ch < nch; ++ch) {
            const int32_t on = -static_cast<int32_t>(allocation[ch][sb] != 0);
            const unsigned k = 8u * static_cast<unsigned>(scfsi[ch][sb] & 3);
            const int32_t v = peek(pos, 18);
            pos += static_cast<uint64_t>(static_cast<int32_t>((bits >> k) & 31u) & on);
            scalefactor[ch][0][sb] = ((v >> 12) & on) | (63 & ~on);
            scalefactor[ch][1][sb] = ((v >> ((at_y >> k) & 31u)) & 63 & on) | (63 & ~on);
            scalefactor[ch][2][sb] = ((v >> ((at_z >> k) & 31u)) & 63 & on) | (63 & ~on);
        }
    }
    for (int sb = sblimit; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) scalefactor[ch][0][sb] = scalefactor[ch][1][sb] = scalefactor[ch][2][sb] = 63;
    }
    return pos;
}

}  // namespace

void read_scalefactors_l2_fast(input_window& w, int32_t scfsi[2][32], const int32_t allocation[2][32],
                               int32_t scalefactor[2][3][32], const frame_header& h) {
    bit_cursor c = open_bit_cursor(w);
    const int sblimit = h.sblimit < 32 ? h.sblimit : 32;
    c.pos = h.nch == 2 ? scalefactor_fields_l2_fast<2>(c, scfsi, allocation, scalefactor, sblimit)
                       : scalefactor_fields_l2_fast<1>(c, scfsi, allocation, scalefactor, sblimit);
    close_bit_cursor(w, c);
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

void read_granule_codes_l2(input_window& w, uint32_t sample_codes[2][3][32], const int32_t allocation[2][32],
                           const frame_header& h) {
    const alloc_table& table = *h.alloc;
    for (int sb = 0; sb < h.sblimit; ++sb) {
        uint32_t codes[2][3];
        if (sb < h.jsbound) {
            for (int ch = 0; ch < h.nch; ++ch)
                read_triplet_ref(w, table[sb][allocation[ch][sb]], allocation[ch][sb], codes[ch]);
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

// The smallest n >= 1 with 2^n >= steps.
constexpr int code_bits(int32_t steps) {
    return steps <= 2 ? 1 : static_cast<int>(std::bit_width(static_cast<uint32_t>(steps) - 1u));
}

}  // namespace

void scale_samples_l2(double subband_samples[2][3][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                      int part) {
    for (int sb = 0; sb < h.sblimit; ++sb) {
        for (int ch = 0; ch < h.nch; ++ch) {
            double factor = scalefactor_table[scalefactor[ch][part][sb]];
            for (int k = 0; k < 3; ++k) subband_samples[ch][k][sb] *= factor;
        }
    }
}

namespace {

// How a plan reads one triplet.
enum : int32_t {
    L2_READ_GROUPED,      // grouped codewords of 3, 5 or 9 steps split through grouped_codes
    L2_READ_PLAIN,        // three codes of `bits` in one read
    L2_READ_NONE,         // nothing: three zero codes
    L2_READ_PLAIN_EACH,   // three codes too wide for one read
    L2_READ_GROUPED_ANY,  // grouped by any other step count, split by division
};

// Grouped codewords of 3, 5 and 9 steps (5, 7 and 10 bits) split into their three codes, a byte
// each (so that each is one load); entries from GROUPED_AT[k] on.
constexpr int32_t GROUPED_AT[3] = {0, 32, 32 + 128};
constexpr auto grouped_codes = [] {
    struct table {
        uint8_t v[32 + 128 + 1024][4];
    } t{};
    constexpr uint32_t steps[3] = {3, 5, 9};
    constexpr uint32_t words[3] = {32, 128, 1024};
    for (int k = 0; k < 3; ++k) {
        const uint32_t s = steps[k];
        for (uint32_t word = 0; word < words[k]; ++word) {
            uint8_t* const e = t.v[GROUPED_AT[k] + static_cast<int32_t>(word)];
            e[0] = static_cast<uint8_t>(word % s);
            e[1] = static_cast<uint8_t>((word / s) % s);
            e[2] = static_cast<uint8_t>((word / s / s) % s);
        }
    }
    return t;
}();

// How a plan reads the triplets of an entry.
struct l2_read_form {
    int32_t kind;  // one of the L2_READ_ codes
    int32_t bits;  // of the codeword or of each code
    int32_t mask;  // of a code of `bits`
    int32_t at;    // the steps of a grouped codeword; for L2_READ_GROUPED where its split codes start
};

// The triplets no real table codes so, or none at all.
void read_other_triplet(bit_cursor& c, const l2_read_form& rd, int32_t code[3]) {
    if (rd.kind == L2_READ_GROUPED_ANY) {
        const auto word = static_cast<uint32_t>(read_cursor(c, rd.bits));
        const auto steps = static_cast<uint32_t>(rd.at);
        code[0] = static_cast<int32_t>(word % steps);
        code[1] = static_cast<int32_t>((word / steps) % steps);
        code[2] = static_cast<int32_t>((word / steps / steps) % steps);
    } else if (rd.kind == L2_READ_PLAIN_EACH) {
        for (int k = 0; k < 3; ++k) code[k] = static_cast<int32_t>(read_cursor(c, rd.bits));
    } else {
        code[0] = code[1] = code[2] = 0;
    }
}

// How the triplets of entry e are read: a read of no bits gives zero codes, and so do entries
// wider than any table's codes.
constexpr void plan_read_l2(const alloc_entry& e, int32_t a, l2_read_form& r) {
    r.bits = e.bits;
    r.at = e.steps;
    r.mask = static_cast<int32_t>((uint32_t{1} << (e.bits & 31)) - 1u);
    if (a == 0 || e.bits <= 0 || e.bits > 31) {
        r.kind = L2_READ_NONE;
    } else if (e.group == 1) {
        if ((e.steps == 3 && e.bits == 5) || (e.steps == 5 && e.bits == 7) || (e.steps == 9 && e.bits == 10)) {
            r.kind = L2_READ_GROUPED;
            r.at = GROUPED_AT[e.steps == 3 ? 0 : e.steps == 5 ? 1 : 2];
        } else {
            r.kind = e.steps > 0 ? L2_READ_GROUPED_ANY : L2_READ_NONE;
        }
    } else {
        r.kind = 3 * e.bits <= 57 ? L2_READ_PLAIN : L2_READ_PLAIN_EACH;
    }
}

// Everything the plan takes from an allocation's entry but D, C and the scale factors: how its
// triplets are read, the bits they take, and the lane's mask, half and step.
struct l2_form {
    l2_read_form read;
    int32_t used;
    int32_t mask;
    int32_t half;
    double step;
};

constexpr l2_form form_l2(const alloc_entry& e, int32_t a) {
    l2_form f{};
    plan_read_l2(e, a, f.read);
    const l2_read_form& r = f.read;
    f.used = r.kind == L2_READ_GROUPED || r.kind == L2_READ_GROUPED_ANY ? r.bits : r.kind == L2_READ_NONE ? 0 : 3 * r.bits;
    const l2_quantizer& q = l2_quantizers.q[code_bits(e.steps)];
    f.mask = a != 0 ? q.mask : 0;
    f.half = a != 0 ? q.half : 0;
    f.step = q.step;
    return f;
}

// Every entry of the five tables is its class's as below, or all zero where the allocation
// codes nothing, so that the form of an allocation follows from its entry's class: forms 1 to 17
// are those of classes 0 to 16, 18 the zero entry's, 0 that of no allocation. (The twins test
// meets every entry of every table against the reference, which reads the entries themselves.)
constexpr auto l2_forms = [] {
    struct table {
        l2_form f[19];
    } t{};
    constexpr alloc_entry grouped[4] = {{3, 5, 1, 0}, {5, 7, 1, 1}, {7, 3, 3, 2}, {9, 10, 1, 3}};
    t.f[0] = form_l2(alloc_entry{}, 0);
    for (int32_t cls = 0; cls <= 16; ++cls) {
        const alloc_entry e = cls < 4 ? grouped[cls] : alloc_entry{(int32_t{1} << cls) - 1, cls, 3, cls};
        t.f[cls + 1] = form_l2(e, 1);
    }
    t.f[18] = form_l2(alloc_entry{}, 1);
    return t;
}();

inline int32_t form_key(const alloc_entry& e, int32_t a) {
    return a == 0 ? 0 : e.steps == 0 || static_cast<uint32_t>(e.cls) > 16 ? 18 : e.cls + 1;
}

}  // namespace

void plan_samples_l2(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l2_sample_plan& plan) {
    const alloc_table& table = *h.alloc;
    const int nch = h.nch;
    plan.nch = nch;
    // Entries are written for every subband and kept where something is read: the allocations of
    // a frame follow no pattern a branch could learn. The counts stay out of the plan until the
    // end, so that no store to an entry has to be waited for.
    int32_t reads = 0;
    int32_t granule_bits = 0;
    auto add_read = [&](int32_t key, int32_t lane0, int32_t lane1, bool kept) {
        plan.read[reads] = {
            static_cast<uint8_t>(key), {static_cast<uint8_t>(lane0), static_cast<uint8_t>(lane1)}, granule_bits};
        granule_bits += kept ? l2_forms.f[key].used : 0;
        reads += kept ? 1 : 0;
    };
    // A lane with nothing allocated has no mask, no half and C = 0: ((+0.0 + D) * 0.0) * factor
    // is +0.0 for its D >= 0 and any scale factor.
    auto set_lane = [&](int ch, int sb, const alloc_entry& e, const l2_form& f, int32_t a) {
        const int lane = 32 * ch + sb;
        const int32_t* const sf = scalefactor[ch][0];
        plan.mask[lane] = f.mask;
        plan.half[lane] = f.half;
        plan.step[lane] = f.step;
        plan.D[lane] = quant_D[e.cls];
        plan.C[lane] = a != 0 ? quant_C[e.cls] : 0.0;
        plan.factor[0][lane] = scalefactor_table[sf[sb] & 63];
        plan.factor[1][lane] = scalefactor_table[sf[32 + sb] & 63];
        plan.factor[2][lane] = scalefactor_table[sf[64 + sb] & 63];
    };
    const int sblimit = h.sblimit < 32 ? h.sblimit : 32;
    const int jsbound = h.jsbound < sblimit ? h.jsbound : sblimit;
    // The lanes from sblimit on form +0.0 from nothing. Each group of four lanes they reach is
    // cleared whole with stores of fixed size (a loop of variable length over them would be a
    // call of memset per array), and the lanes below sblimit written after.
    for (int ch = 0; ch < nch; ++ch) {
        for (int g = 0; g < 8; ++g) {
            if (4 * g + 4 <= sblimit) continue;
            const int lane = 32 * ch + 4 * g;
            for (int k = 0; k < 4; ++k) {
                plan.mask[lane + k] = 0;
                plan.half[lane + k] = 0;
                plan.step[lane + k] = 0.0;
                plan.D[lane + k] = 0.0;
                plan.C[lane + k] = 0.0;
                plan.factor[0][lane + k] = plan.factor[1][lane + k] = plan.factor[2][lane + k] = 0.0;
            }
        }
    }
    for (int sb = 0; sb < jsbound; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            const int32_t a = allocation[ch][sb] & 15;
            const alloc_entry& e = table[sb][a];
            const int32_t key = form_key(e, a);
            add_read(key, 32 * ch + sb, 32 * ch + sb, a != 0);
            set_lane(ch, sb, e, l2_forms.f[key], a);
        }
    }
    // A subband both channels share is read once and dequantised with each channel's own
    // allocation: the right channel's lanes from jsbound on take their codes from the left's,
    // in groups of four lanes; a bound inside a group (no header gives one) has its codes
    // stored in both lanes.
    const bool copied = nch == 2 && jsbound % 4 != 0;
    for (int sb = jsbound; sb < sblimit; ++sb) {
        const int32_t a = allocation[0][sb] & 15;
        const alloc_entry& e = table[sb][a];
        const int32_t key = form_key(e, a);
        const bool any = a != 0 || (nch == 2 && allocation[1][sb] != 0);
        add_read(key, sb, copied ? 32 + sb : sb, any);
        set_lane(0, sb, e, l2_forms.f[key], a);
        if (nch == 2) {
            const int32_t a1 = allocation[1][sb] & 15;
            const alloc_entry& e1 = table[sb][a1];
            set_lane(1, sb, e1, l2_forms.f[form_key(e1, a1)], a1);
        }
    }
    plan.reads = reads;
    plan.granule_bits = granule_bits;
    const int shared_from = copied ? 32 : (jsbound + 3) / 4 * 4;
    for (int g = 0; g < 16; ++g) plan.source[g] = g >= 8 && 4 * g - 32 >= shared_from ? 4 * g - 32 : 4 * g;
    for (int g = 0; g < 16; ++g)
        plan.active[g] = (plan.mask[4 * g] | plan.mask[4 * g + 1] | plan.mask[4 * g + 2] | plan.mask[4 * g + 3]) != 0;
}

void read_samples_l2_ref(input_window& w, const l2_fields& f, const frame_header& h, int part, double out[][32]) {
    uint32_t codes[2][3][32];
    double samples[2][3][32];
    for (int g = 0; g < 4; ++g) {
        read_granule_codes_l2(w, codes, f.allocation, h);
        dequantize_l2_ref(codes, f.allocation, samples, h);
        scale_samples_l2(samples, f.scalefactor, h, part);
        for (int slot = 0; slot < 3; ++slot) {
            for (int ch = 0; ch < h.nch; ++ch) {
                for (int sb = 0; sb < 32; ++sb) out[(3 * g + slot) * h.nch + ch][sb] = samples[ch][slot][sb];
            }
        }
    }
}

void read_frame_samples_l2_ref(input_window& w, const l2_fields& f, const frame_header& h, double out[][32]) {
    for (int part = 0; part < 3; ++part) read_samples_l2_ref(w, f, h, part, out + 12 * h.nch * part);
}

namespace {

// The codes of the twelve granules from start on.
void read_frame_codes_l2(const bit_cursor& c, const l2_sample_plan& plan, uint64_t start, uint64_t granule) {
    const frame_words f = open_frame_words(c);
    auto read = [&](uint64_t pos, int n) { return frame_word(f, pos) >> (64 - n); };
    // A read sits at the same offset in each of the twelve granules: each entry is taken once for
    // all twelve, whose reads depend on nothing but the start.
    for (int r = 0; r < plan.reads; ++r) {
        const l2_sample_read entry = plan.read[r];
        const l2_read_form& rd = l2_forms.f[entry.form].read;
        uint64_t pos = start + static_cast<uint64_t>(entry.offset);
        int32_t* codes = plan.codes[0] + entry.lane[0];
        // The granule loops unrolled, so that the twelve reads and their stores are laid out apart.
        if (rd.kind == L2_READ_GROUPED) {
#pragma GCC unroll 12
            for (int g = 0; g < 12; ++g, pos += granule, codes += 3 * 64) {
                const uint8_t* const split = grouped_codes.v[rd.at + static_cast<int32_t>(read(pos, rd.bits))];
                codes[0] = split[0];
                codes[64] = split[1];
                codes[128] = split[2];
            }
        } else if (rd.kind == L2_READ_PLAIN) {
#pragma GCC unroll 12
            for (int g = 0; g < 12; ++g, pos += granule, codes += 3 * 64) {
                const uint64_t word = read(pos, 3 * rd.bits);
                codes[0] = static_cast<int32_t>(word >> (2 * rd.bits));
                codes[64] = static_cast<int32_t>(word >> rd.bits) & rd.mask;
                codes[128] = static_cast<int32_t>(word) & rd.mask;
            }
        } else {
            bit_cursor other = c;
            for (int g = 0; g < 12; ++g, pos += granule, codes += 3 * 64) {
                other.pos = pos;
                int32_t code[3];
                read_other_triplet(other, rd, code);
                codes[0] = code[0];
                codes[64] = code[1];
                codes[128] = code[2];
            }
        }
        if (entry.lane[1] != entry.lane[0]) {
            for (int t = 0; t < 36; ++t) plan.codes[t][entry.lane[1]] = plan.codes[t][entry.lane[0]];
        }
    }
}

}  // namespace

void read_codes_l2(input_window& w, const l2_sample_plan& plan, int part) {
    bit_cursor c = open_bit_cursor(w);
    const uint64_t start = c.pos;
    const auto granule = static_cast<uint64_t>(plan.granule_bits);
    if (part == 0) read_frame_codes_l2(c, plan, start, granule);
    c.pos = start + 4 * granule;
    close_bit_cursor(w, c);
}

}  // namespace mpa
