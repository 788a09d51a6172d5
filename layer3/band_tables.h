// Layer III scalefactor band boundaries (ISO/IEC 11172-3 Table 3-B.8, 13818-3 Table B.2) and the
// 13818-3 partition table. Rows: 3 * ID + sampling_frequency (ID 0: 22.05, 24, 16 kHz; ID 1: 44.1, 48, 32).
#pragma once

#include <cstdint>

namespace mpa {

extern const int32_t sfb_long[6][23];
extern const int32_t sfb_short[6][14];
extern const int32_t nr_of_sfb_table[6][3][4];  // [row][block kind 0 long, 1 short, 2 mixed][partition]

inline int band_row(int32_t ID, int32_t sampling_frequency) { return 3 * ID + sampling_frequency; }

}  // namespace mpa
