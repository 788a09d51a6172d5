// Kernel choice at handle creation: the CPU's features are read once per handle and the table of
// variants is constant, so the choice lives in the handle alone.

#include "synthesis/kernels.h"

#if defined(MPA_X86_KERNELS)
#include "synthesis/kernels_x86.h"
#endif

namespace mpa {

namespace {

constexpr dsp_kernels ref_kernels = {vector_windows_scalar, dct32_columns_ref,     dct32_rows_ref,
                                     pcm_samples_scalar, alias_butterflies_scalar, hybrid_bank_scalar,
                                     requantize,         ms_lines_fast};

}  // namespace

const kernel_variant kernel_variants[] = {
    {"ref", 0, ref_kernels},
#if defined(MPA_X86_KERNELS)
    {"sse2", CPU_SSE2, sse2_kernels},
    {"avx2", CPU_SSE2 | CPU_AVX2, avx2_kernels},
    {"avx512", CPU_SSE2 | CPU_AVX2 | CPU_AVX512F, avx512_kernels},
#endif
};
const int kernel_variant_count = static_cast<int>(sizeof kernel_variants / sizeof kernel_variants[0]);

unsigned detect_cpu_features() {
#if defined(MPA_X86_KERNELS)
    // The compiler's runtime asked the processor once at load time, including whether the
    // operating system keeps the wide registers; asking again would cost a trap under a hypervisor.
    unsigned features = CPU_SSE2;  // part of x86-64
    if (__builtin_cpu_supports("avx2")) features |= CPU_AVX2;
    if (__builtin_cpu_supports("avx512f")) features |= CPU_AVX512F;
    return features;
#else
    return 0;
#endif
}

dsp_kernels select_kernels(unsigned cpu_features) {
    dsp_kernels chosen = kernel_variants[0].kernels;
    for (const kernel_variant& v : kernel_variants)
        if ((v.needs & ~cpu_features) == 0) chosen = v.kernels;
    return chosen;
}

}  // namespace mpa
