// Kernel choice at handle creation: the CPU's features are read once per handle and the table of
// variants is constant, so the choice lives in the handle alone.

#include "synthesis/kernels.h"

#if defined(MPA_X86_KERNELS)
#include "synthesis/kernels_x86.h"
#endif

namespace mpa {

const kernel_variant kernel_variants[] = {
    {"ref", 0,
     {vector_window_ref, vector_window2_ref, dct32_columns_ref, dct32_rows_ref, pcm_samples_ref,
      alias_butterflies_scalar, hybrid_bank_scalar, requantize}},
#if defined(MPA_X86_KERNELS)
    {"sse2", CPU_SSE2,
     {vector_window_sse2, vector_window2_sse2, dct32_columns_sse2, dct32_rows_sse2, pcm_samples_sse2,
      alias_butterflies_sse2, hybrid_bank_sse2, requantize}},
    {"avx2", CPU_SSE2 | CPU_AVX2,
     {vector_window_avx2, vector_window2_avx2, dct32_columns_avx2, dct32_rows_avx2, pcm_samples_avx2,
      alias_butterflies_avx2, hybrid_bank_avx2, requantize_avx2}},
    {"avx512", CPU_SSE2 | CPU_AVX2 | CPU_AVX512F,
     {vector_window_avx512, vector_window2_avx512, dct32_columns_avx512, dct32_rows_avx512, pcm_samples_avx512,
      alias_butterflies_avx512, hybrid_bank_avx512, requantize_avx2}},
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
