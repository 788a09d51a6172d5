// The routine each stage with twins runs, chosen once per handle at creation from the variants
// built into the library and the CPU's features, and kept in the handle. Every variant gives, for
// every output, the bits of the _ref routines; stages without twins are called directly.
#pragma once

#include "bitstream/bit_reservoir.h"
#include "bitstream/crc16.h"
#include "framing/frame_sync.h"
#include "framing/scan_feed.h"
#include "layer12/layer1.h"
#include "layer12/layer2.h"
#include "layer3/huffman.h"
#include "layer3/hybrid_bank.h"
#include "layer3/reorder_alias.h"
#include "layer3/requantize.h"
#include "layer3/scalefactors.h"
#include "layer3/side_info.h"
#include "layer3/stereo.h"
#include "synthesis/dct32.h"
#include "synthesis/pcm_samples.h"
#include "synthesis/synthesis_filter.h"

namespace mpa {

// One entry per stage, in the order a frame meets them; each has the shape of the stage's _ref.
struct stage_kernels {
    // framing
    decltype(&find_frame_ref) find_frame;
    decltype(&scan_feed_ref) scan_feed;
    // Layers I and II
    decltype(&read_allocation_l1_ref) read_allocation_l1;
    decltype(&read_scalefactors_l1_ref) read_scalefactors_l1;
    decltype(&crc_layer1_ref) crc_layer1;
    decltype(&read_samples_l1_ref) read_samples_l1;
    decltype(&read_allocation_l2_ref) read_allocation_l2;
    decltype(&read_scalefactors_l2_ref) read_scalefactors_l2;
    decltype(&crc_layer2_ref) crc_layer2;
    decltype(&read_frame_samples_l2_ref) read_frame_samples_l2;
    // Layer III
    decltype(&read_side_info_ref) read_side_info;
    decltype(&prepare_main_data_ref) prepare_main_data;
    decltype(&read_scalefactors_ref) read_scalefactors;
    decltype(&read_lsf_scalefactors_ref) read_lsf_scalefactors;
    decltype(&decode_huffman_ref) decode_huffman;
    decltype(&requantize_ref) requantize;
    decltype(&process_stereo_ref) process_stereo;
    decltype(&process_lsf_stereo_ref) process_lsf_stereo;
    decltype(&reorder_spectrum_ref) reorder_spectrum;
    decltype(&alias_butterflies_ref) alias_butterflies;
    decltype(&hybrid_bank_ref) hybrid_bank;
    // synthesis and PCM
    decltype(&dct32_columns_ref) dct32_columns;
    decltype(&dct32_rows_ref) dct32_rows;
    decltype(&vector_windows_ref) vector_windows;
    decltype(&row_synthesis_ref) row_synthesis;  // dct32_rows and vector_windows of a batch of rows
    decltype(&pcm_samples_ref) pcm_samples;
};

enum cpu_feature : unsigned {
    CPU_SSE2 = 1u << 0,
    CPU_AVX2 = 1u << 1,     // with the operating system keeping the 256-bit registers
    CPU_AVX512F = 1u << 2,  // with the operating system keeping the 512-bit registers
};

struct kernel_variant {
    const char* name;
    unsigned needs;  // cpu_feature bits that must all be present
    const stage_kernels& kernels;
};

// Every variant built into the library, slowest first: "ref" (the plain routines, the only one
// of a build without fast kernels), "fast" (the portable fast routines: the _portable lane kernels
// where a stage has them, the last of a build without instruction-set variants), then one per
// instruction set, each taking the portable fast routine where it has none of its own.
extern const kernel_variant kernel_variants[];
extern const int kernel_variant_count;

// What this CPU and operating system can run.
unsigned detect_cpu_features();
// The last variant whose needs are all in cpu_features.
const stage_kernels& select_kernels(unsigned cpu_features);

}  // namespace mpa
