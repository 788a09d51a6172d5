// Layer II: allocation through the header's working copy of the chosen table, scfsi and scale
// factors, and the samples of a frame a part (four granules) at a time with grouped 3-, 5- and
// 9-step codes: granule by granule as the text reads them (_ref), or from the frame's plan (_fast).

#include "layer12/layer2.h"

#include <bit>
#include <cstddef>
#include <cstring>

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

void read_allocation_l2_fast(input_window& w, int32_t allocation[2][32], const frame_header& h) {
    bit_cursor c = open_bit_cursor(w);
    allocation_fields_l2([&](int n) { return read_cursor_bits(c, n); }, allocation, h);
    close_bit_cursor(w, c);
}

void read_scalefactors_l2_fast(input_window& w, int32_t scfsi[2][32], const int32_t allocation[2][32],
                               int32_t scalefactor[2][3][32], const frame_header& h) {
    bit_cursor c = open_bit_cursor(w);
    scalefactor_fields_l2([&](int n) { return read_cursor_bits(c, n); }, scfsi, allocation, scalefactor, h);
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
inline int code_bits(int32_t steps) {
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
    L2_READ_NONE,         // nothing: three zero codes
    L2_READ_PLAIN,        // three codes of `bits` in one read
    L2_READ_PLAIN_EACH,   // three codes too wide for one read
    L2_READ_GROUPED,      // grouped codewords of 3, 5 or 9 steps split through grouped_codes
    L2_READ_GROUPED_ANY,  // grouped by any other step count, split by division
};

// Grouped codewords of 3, 5 and 9 steps (5, 7 and 10 bits) split into their three codes, 4 bits
// each, first code lowest; entries from GROUPED_AT[k] on.
constexpr int32_t GROUPED_AT[3] = {0, 32, 32 + 128};
constexpr auto grouped_codes = [] {
    struct table {
        uint16_t v[32 + 128 + 1024];
    } t{};
    constexpr uint32_t steps[3] = {3, 5, 9};
    constexpr uint32_t words[3] = {32, 128, 1024};
    for (int k = 0; k < 3; ++k) {
        const uint32_t s = steps[k];
        for (uint32_t word = 0; word < words[k]; ++word) {
            t.v[GROUPED_AT[k] + static_cast<int32_t>(word)] =
                static_cast<uint16_t>(word % s | ((word / s) % s) << 4 | ((word / s / s) % s) << 8);
        }
    }
    return t;
}();

void add_output_l2(l2_sample_plan& plan, const alloc_entry& e, const int32_t scalefactor[2][3][32], int ch, int sb) {
    l2_sample_output& o = plan.output[plan.outputs++];
    o.D = quant_D[e.cls];
    o.C = quant_C[e.cls];
    for (int part = 0; part < 3; ++part) o.factor[part] = scalefactor_table[scalefactor[ch][part][sb]];
    o.n = code_bits(e.steps);
    o.offset = 32 * ch + sb;
    o.read = plan.reads;
}

// The triplets no real table codes so, or none at all.
void read_other_triplet(bit_cursor& c, const l2_sample_read& rd, int32_t code[3]) {
    if (rd.kind == L2_READ_GROUPED_ANY) {
        const auto word = static_cast<uint32_t>(read_cursor(c, rd.bits));
        const auto steps = static_cast<uint32_t>(rd.steps);
        code[0] = static_cast<int32_t>(word % steps);
        code[1] = static_cast<int32_t>((word / steps) % steps);
        code[2] = static_cast<int32_t>((word / steps / steps) % steps);
    } else if (rd.kind == L2_READ_PLAIN_EACH) {
        for (int k = 0; k < 3; ++k) code[k] = static_cast<int32_t>(read_cursor(c, rd.bits));
    } else {
        code[0] = code[1] = code[2] = 0;
    }
}

int32_t read_kind_l2(const alloc_entry& e) {
    if (e.bits <= 0) return L2_READ_NONE;  // reads of no bits give zero codes
    if (e.group == 1) {
        if ((e.steps == 3 && e.bits == 5) || (e.steps == 5 && e.bits == 7) || (e.steps == 9 && e.bits == 10)) {
            return L2_READ_GROUPED;
        }
        return e.steps > 0 && e.bits <= 31 ? L2_READ_GROUPED_ANY : L2_READ_NONE;
    }
    if (e.bits > 31) return L2_READ_NONE;  // wider than any table's codes
    return 3 * e.bits <= 57 ? L2_READ_PLAIN : L2_READ_PLAIN_EACH;
}

}  // namespace

void plan_samples_l2(const int32_t allocation[2][32], const int32_t scalefactor[2][3][32], const frame_header& h,
                     l2_sample_plan& plan) {
    const alloc_table& table = *h.alloc;
    plan.nch = h.nch;
    plan.reads = 0;
    plan.outputs = 0;
    for (int sb = 0; sb < h.sblimit; ++sb) {
        const bool shared = sb >= h.jsbound;
        for (int ch = 0; ch < (shared ? 1 : h.nch); ++ch) {
            const int32_t outputs = plan.outputs;
            // A subband both channels share is read once and dequantised with each channel's own allocation.
            for (int out = ch; out < (shared ? h.nch : ch + 1); ++out) {
                if (allocation[out][sb] != 0) add_output_l2(plan, table[sb][allocation[out][sb]], scalefactor, out, sb);
            }
            if (plan.outputs == outputs) continue;
            const int32_t a = allocation[ch][sb];
            l2_sample_read& r = plan.read[plan.reads++];
            r.kind = a != 0 ? read_kind_l2(table[sb][a]) : L2_READ_NONE;
            r.bits = table[sb][a].bits;
            r.steps = table[sb][a].steps;
            if (r.kind == L2_READ_GROUPED) r.steps = GROUPED_AT[r.steps == 3 ? 0 : r.steps == 5 ? 1 : 2];
        }
    }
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

void read_codes_l2(input_window& w, const l2_sample_plan& plan, int32_t codes[64][12], double out[][32]) {
    std::memset(out, 0, sizeof(double) * 12 * 32 * static_cast<size_t>(plan.nch));
    bit_cursor c = open_bit_cursor(w);
    for (int t = 0; t < 12; t += 3) {
        for (int r = 0; r < plan.reads; ++r) {
            const l2_sample_read& rd = plan.read[r];
            int32_t* code = codes[r] + t;
            if (rd.kind == L2_READ_GROUPED) {
                const auto word = static_cast<int32_t>(read_cursor(c, rd.bits));
                const int32_t split = grouped_codes.v[rd.steps + word];
                code[0] = split & 15;
                code[1] = (split >> 4) & 15;
                code[2] = split >> 8;
            } else if (rd.kind == L2_READ_PLAIN) {
                const uint64_t word = read_cursor(c, 3 * rd.bits);
                const uint64_t mask = (uint64_t{1} << rd.bits) - 1u;
                code[0] = static_cast<int32_t>((word >> (2 * rd.bits)) & mask);
                code[1] = static_cast<int32_t>((word >> rd.bits) & mask);
                code[2] = static_cast<int32_t>(word & mask);
            } else {
                read_other_triplet(c, rd, code);
            }
        }
    }
    close_bit_cursor(w, c);
}

void read_samples_l2_fast(input_window& w, const l2_fields& f, const frame_header&, int part, double out[][32]) {
    const l2_sample_plan& plan = f.plan;
    const int nch = plan.nch;
    int32_t codes[64][12];
    read_codes_l2(w, plan, codes, out);
    for (int o = 0; o < plan.outputs; ++o) {
        const l2_sample_output& p = plan.output[o];
        const l2_quantizer& q = l2_quantizers.q[p.n];
        const int32_t* code = codes[p.read];
        // Channel ch, subband sb of slot t is out[t * nch + ch][sb].
        const int ch = p.offset / 32;
        const int sb = p.offset % 32;
        // (code - 2^(n-1)) * 2^-(n-1) is the fraction plus its -1 or 0, exactly.
        const double factor = p.factor[part];
        for (int t = 0; t < 12; ++t) {
            const double x = static_cast<double>((code[t] & q.mask) - q.half) * q.step;
            out[t * nch + ch][sb] = ((x + p.D) * p.C) * factor;
        }
    }
}

}  // namespace mpa
