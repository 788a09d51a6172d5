// The five Layer II allocation tables (ISO/IEC 11172-3 Tables 3-B.2a-d and the 13818-3 table)
// and their copying into the handle's 8192-byte working copy.
#pragma once

#include <cstdint>

namespace mpa {

// Entry (sb, 0): {0, nbal, 0, 0}; entry (sb, a >= 1): {steps, bits per codeword,
// codewords per triplet (1 grouped, 3 not), class}.
struct alloc_entry {
    int32_t steps;
    int32_t bits;
    int32_t group;
    int32_t cls;
};
using alloc_table = alloc_entry[32][16];
static_assert(sizeof(alloc_table) == 8192);

extern const alloc_table allocation_tables[5];
extern const int32_t alloc_sblimit[5];  // 27, 30, 8, 12, 30

// Copies table [index] (index >= 5 taken as 0) into dest when dest is not null; returns its sblimit.
int32_t load_allocation_table(uint32_t index, alloc_table* dest);

}  // namespace mpa
