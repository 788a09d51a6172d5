// Layers I and II: the samples of a frame formed two lanes per operation in the compiler's own
// vectors (kernels/lanes_portable.h), from the codes and plans of the fast routines, with their
// operations in their order.

#include "kernels/lanes_portable.h"
#include "layer12/sample_forms.h"

namespace mpa {

namespace {

using int32_pair = int32_t __attribute__((vector_size(8)));

[[gnu::always_inline]] inline int32_pair load_pair(const int32_t* p) {
    int32_pair r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// Every lane of the frame's 12 * parts slots of codes (the plan's), two lanes at a time with
// their constants held across the slots: x = ((code & mask) - half) * step, the fraction plus its
// -1 or 0 exactly, then finish(x, step), where finish is constants(i)(part) for the pair's first
// lane i and the slot's part (of twelve slots). Lane i of slot t is out[t * nch + ch][sb], the
// flat index t * lanes + i.
template <int parts, class Plan, class Constants>
[[gnu::always_inline]] inline void form_lanes(const Plan& plan, double out[][32], Constants constants) {
    const int lanes = 32 * plan.nch;
    double* row = out[0];
    for (int i = 0; i < lanes; i += 2) {
        if (!plan.active[i / 4]) {
            for (int t = 0; t < 12 * parts; ++t) f64x2p::store(row + t * lanes + i, f64x2p::zero());
            continue;
        }
        const int32_pair m = load_pair(plan.mask + i);
        const int32_pair h = load_pair(plan.half + i);
        const double_pair step = f64x2p::load(plan.step + i).v;
        const auto group = constants(i);
        const int32_t* code = plan.codes[0] + plan.source[i / 4] + i % 4;
        for (int part = 0; part < parts; ++part) {
            const auto finish = group(part);
            const int32_t* const part_code = code + 12 * 64 * part;
            double* const part_row = row + 12 * part * lanes + i;
            // Unrolled: the slots' chains, independent of one another, laid out side by side.
#pragma GCC unroll 12
            for (int t = 0; t < 12; ++t) {
                const int32_pair c = load_pair(part_code + 64 * t);
                const double_pair x = __builtin_convertvector((c & m) - h, double_pair) * step;
                f64x2p::store(part_row + t * lanes, {finish(x, step)});
            }
        }
    }
}

}  // namespace

void read_samples_l1_portable(input_window& w, const l1_fields& f, const frame_header&, double out[][32]) {
    const l1_sample_plan& plan = f.plan;
    read_codes_l1(w, plan);
    form_lanes<1>(plan, out, [&](int i) {
        const double_pair full = f64x2p::load(plan.full + i).v;
        const double_pair den = f64x2p::load(plan.den + i).v;
        const double_pair factor = f64x2p::load(plan.factor + i).v;
        return [=](int) {
            return [=](double_pair x, double_pair step) { return (((x + step) * full) / den) * factor; };
        };
    });
}

void read_frame_samples_l2_portable(input_window& w, const l2_fields& f, const frame_header&, double out[][32]) {
    const l2_sample_plan& plan = f.plan;
    for (int part = 0; part < 3; ++part) read_codes_l2(w, plan, part);
    // Only the scale factor changes from part to part.
    form_lanes<3>(plan, out, [&](int i) {
        const double_pair D = f64x2p::load(plan.D + i).v;
        const double_pair C = f64x2p::load(plan.C + i).v;
        return [=, &plan](int part) {
            const double_pair factor = f64x2p::load(plan.factor[part] + i).v;
            return [=](double_pair x, double_pair) { return ((x + D) * C) * factor; };
        };
    });
}

}  // namespace mpa
