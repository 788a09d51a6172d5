// The variant tables and the choice among them: the one place that knows which routine of each
// stage a build holds and which one a CPU runs.

#include "kernels/kernels.h"

namespace mpa {

namespace {

// Builds the sets of stage routines at compile time and picks one set for a CPU. The portable
// tables name a routine for every stage, while each x86 table copies the one before it and
// overwrites some entries, so a replaced routine carries on upwards until it is replaced again.
// kernel_variants ties each table to a name and to the feature bits it needs; the bits from
// detect_cpu_features go to select_kernels, which returns the last table that fits. The tables are
// constants of static storage, so that reference stays valid and can be shared.
constexpr stage_kernels ref_kernels = {
    .find_frame = find_frame_ref,
    .scan_feed = scan_feed_ref,
    .read_allocation_l1 = read_allocation_l1_ref,
    .read_scalefactors_l1 = read_scalefactors_l1_ref,
    .crc_layer1 = crc_layer1_ref,
    .read_samples_l1 = read_samples_l1_ref,
    .read_allocation_l2 = read_allocation_l2_ref,
    .read_scalefactors_l2 = read_scalefactors_l2_ref,
    .crc_layer2 = crc_layer2_ref,
    .read_frame_samples_l2 = read_frame_samples_l2_ref,
    .read_side_info = read_side_info_ref,
    .prepare_main_data = prepare_main_data_ref,
    .read_scalefactors = read_scalefactors_ref,
    .read_lsf_scalefactors = read_lsf_scalefactors_ref,
    .decode_huffman = decode_huffman_ref,
    .requantize = requantize_ref,
    .process_stereo = process_stereo_ref,
    .process_lsf_stereo = process_lsf_stereo_ref,
    .reorder_spectrum = reorder_spectrum_ref,
    .alias_butterflies = alias_butterflies_ref,
    .hybrid_bank = hybrid_bank_ref,
    .dct32_columns = dct32_columns_ref,
    .dct32_rows = dct32_rows_ref,
    .vector_windows = vector_windows_ref,
    .row_synthesis = row_synthesis_ref,
    .pcm_samples = pcm_samples_ref,
};

#if MPA_FAST_KERNELS
// Designated initializers must follow the declaration order of stage_kernels, and an entry left
// out becomes a null pointer. A new stage therefore needs a line here and in ref_kernels; the x86
// tables inherit it through their copies.
constexpr stage_kernels fast_kernels = {
    .find_frame = find_frame_fast,
    .scan_feed = scan_feed_fast,
    .read_allocation_l1 = read_allocation_l1_fast,
    .read_scalefactors_l1 = read_scalefactors_l1_fast,
    .crc_layer1 = crc_layer1_fast,
    .read_samples_l1 = read_samples_l1_portable,
    .read_allocation_l2 = read_allocation_l2_fast,
    .read_scalefactors_l2 = read_scalefactors_l2_fast,
    .crc_layer2 = crc_layer2_fast,
    .read_frame_samples_l2 = read_frame_samples_l2_portable,
    .read_side_info = read_side_info_fast,
    .prepare_main_data = prepare_main_data_fast,
    .read_scalefactors = read_scalefactors_fast,
    .read_lsf_scalefactors = read_lsf_scalefactors_fast,
    .decode_huffman = decode_huffman_fast,
    .requantize = requantize_fast,
    .process_stereo = process_stereo_fast,
    .process_lsf_stereo = process_lsf_stereo_fast,
    .reorder_spectrum = reorder_spectrum_fast,
    .alias_butterflies = alias_butterflies_portable,
    .hybrid_bank = hybrid_bank_portable,
    .dct32_columns = dct32_columns_portable,
    .dct32_rows = dct32_rows_portable,
    .vector_windows = vector_windows_portable,
    .row_synthesis = row_synthesis_portable,
    .pcm_samples = pcm_samples_portable,
};
#endif

#if defined(MPA_X86_KERNELS)
// Where the portable routine already is the SSE2 code (two-double vectors), the table keeps it.
constexpr stage_kernels sse2_kernels = [] {
    stage_kernels k = fast_kernels;
    k.find_frame = find_frame_sse2;
    k.scan_feed = scan_feed_sse2;
    k.dct32_columns = dct32_columns_sse2;
    k.dct32_rows = dct32_rows_sse2;
    k.vector_windows = vector_windows_sse2;
    // The two row routines are template arguments here, fixed at compile time, and are not taken
    // from the table's own pointers. Changing dct32_rows or vector_windows above does not change
    // this entry, so the three lines have to be kept in step.
    k.row_synthesis = row_synthesis_of<dct32_rows_sse2, vector_windows_sse2>;
    k.pcm_samples = pcm_samples_sse2;
    return k;
}();

constexpr stage_kernels avx2_kernels = [] {
    // Starting from the SSE2 table keeps its find_frame and scan_feed, which get no AVX2 form
    // below.
    stage_kernels k = sse2_kernels;
    k.read_samples_l1 = read_samples_l1_avx2;
    k.read_frame_samples_l2 = read_frame_samples_l2_avx2;
    k.requantize = requantize_avx2;
    k.process_stereo = process_stereo_avx2;
    k.alias_butterflies = alias_butterflies_avx2;
    k.hybrid_bank = hybrid_bank_avx2;
    k.dct32_columns = dct32_columns_avx2;
    k.dct32_rows = dct32_rows_avx2;
    k.vector_windows = vector_windows_avx2;
    k.row_synthesis = row_synthesis_of<dct32_rows_avx2, vector_windows_avx2>;
    k.pcm_samples = pcm_samples_avx2;
    return k;
}();

constexpr stage_kernels avx512_kernels = [] {
    stage_kernels k = avx2_kernels;
    k.alias_butterflies = alias_butterflies_avx512;
    k.hybrid_bank = hybrid_bank_avx512;
    k.dct32_columns = dct32_columns_avx512;
    k.dct32_rows = dct32_rows_avx512;
    k.vector_windows = vector_windows_avx512;
    k.row_synthesis = row_synthesis_of<dct32_rows_avx512, vector_windows_avx512>;
    k.pcm_samples = pcm_samples_avx512;
    return k;
}();
#endif

}  // namespace

// The order is the ranking, since select_kernels keeps the last match. The first entry must need
// nothing, so that there is a match for every CPU.
const kernel_variant kernel_variants[] = {
    {"ref", 0, ref_kernels},
#if MPA_FAST_KERNELS
    {"fast", 0, fast_kernels},
#endif
#if defined(MPA_X86_KERNELS)
    {"sse2", CPU_SSE2, sse2_kernels},
    {"avx2", CPU_SSE2 | CPU_AVX2, avx2_kernels},
    {"avx512", CPU_SSE2 | CPU_AVX2 | CPU_AVX512F, avx512_kernels},
#endif
};
// Counted here because the header declares the array without a bound, so sizeof does not work on
// it elsewhere.
const int kernel_variant_count = static_cast<int>(sizeof kernel_variants / sizeof kernel_variants[0]);

unsigned detect_cpu_features() {
#if defined(MPA_X86_KERNELS)
    // The compiler's runtime asked the processor once at load time, including whether the
    // operating system keeps the wide registers; asking again would cost a trap under a hypervisor.
    unsigned features = CPU_SSE2;  // part of x86-64
    if (__builtin_cpu_supports("avx2")) features |= CPU_AVX2;
    // Tested apart from AVX2. With SSE2 and AVX512F but no AVX2 the mask is 5, both wider variants
    // miss bit 2, and the choice falls to sse2.
    if (__builtin_cpu_supports("avx512f")) features |= CPU_AVX512F;
    return features;
#else
    return 0;
#endif
}

const stage_kernels& select_kernels(unsigned cpu_features) {
    const stage_kernels* chosen = &kernel_variants[0].kernels;
    // A variant fits when no needed bit is missing. With cpu_features 3, avx512 needs 7 and 7 & ~3
    // leaves 4, so it is passed over and avx2 stays chosen; a mask of 0 gives the last portable
    // variant.
    for (const kernel_variant& v : kernel_variants)
        if ((v.needs & ~cpu_features) == 0) chosen = &v.kernels;
    return *chosen;
}

}  // namespace mpa
