// The table of synthesis, PCM and Layer III back-end routines a handle runs (synthesis/kernels.h
// chooses one). Includes nothing that could define an inline function: the kernel sources built
// for newer instruction sets include it.
#pragma once

#include "layer3/hybrid_bank.h"
#include "layer3/ms_lines.h"
#include "layer3/requantize.h"
#include "synthesis/dct32.h"
#include "synthesis/pcm_samples.h"
#include "synthesis/synthesis_filter.h"

namespace mpa {

struct dsp_kernels {
    vector_windows_fn vector_windows;
    dct32_columns_fn dct32_columns;
    dct32_rows_fn dct32_rows;
    pcm_samples_fn pcm_samples;
    alias_butterflies_fn alias_butterflies;
    hybrid_bank_fn hybrid_bank;
    requantize_fn requantize;
    ms_lines_fn ms_lines;
};

}  // namespace mpa
