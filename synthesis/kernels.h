// The Layer III back end, synthesis and PCM routines a handle runs, chosen once at creation from
// the CPU's features and kept in the handle. Every fast variant gives, for every output, the bits
// of its _ref twin.
#pragma once

#include "synthesis/kernel_table.h"

namespace mpa {

enum cpu_feature : unsigned {
    CPU_SSE2 = 1u << 0,
    CPU_AVX2 = 1u << 1,     // with the operating system keeping the 256-bit registers
    CPU_AVX512F = 1u << 2,  // with the operating system keeping the 512-bit registers
};

struct kernel_variant {
    const char* name;
    unsigned needs;  // cpu_feature bits that must all be present
    const dsp_kernels& kernels;
};

// Every variant built into the library, the scalar one first and the fastest last. The scalar
// entry holds the plain reference routines, except that the Layer III back end takes the scalar
// fast routines where MPA_FAST_KERNELS is on (their own tests hold them to the plain twins).
extern const kernel_variant kernel_variants[];
extern const int kernel_variant_count;

// What this CPU and operating system can run.
unsigned detect_cpu_features();
// The last variant whose needs are all in cpu_features.
dsp_kernels select_kernels(unsigned cpu_features);

}  // namespace mpa
