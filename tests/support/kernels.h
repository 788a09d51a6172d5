// The stage routines of this build for tests that call a stage directly: the ones a handle runs
// on this machine, and every fast routine of a stage that this machine can run.
#pragma once

#include <utility>
#include <vector>

#include "kernels/kernels.h"

namespace mpa::test {

inline const stage_kernels& kernels() { return select_kernels(detect_cpu_features()); }

// The distinct routines of one stage, other than the plain one, that the variants this CPU runs
// hold, each with the name of the first variant holding it.
template <class Entry>
std::vector<std::pair<const char*, Entry>> fast_routines(Entry stage_kernels::*entry) {
    std::vector<std::pair<const char*, Entry>> list;
    const unsigned features = detect_cpu_features();
    for (int i = 0; i < kernel_variant_count; ++i) {
        const kernel_variant& v = kernel_variants[i];
        const Entry e = v.kernels.*entry;
        bool seen = e == kernel_variants[0].kernels.*entry;
        for (const auto& known : list) seen = seen || known.second == e;
        if ((v.needs & ~features) == 0 && !seen) list.emplace_back(v.name, e);
    }
    return list;
}

}  // namespace mpa::test
