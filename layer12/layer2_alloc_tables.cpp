// Copying a Layer II allocation table into the handle's working copy.

#include "layer12/layer2_alloc_tables.h"

#include <cstring>

namespace mpa {

int32_t load_allocation_table(uint32_t index, alloc_table* dest) {
    if (index >= 5) index = 0;
    if (dest != nullptr) std::memcpy(dest, &allocation_tables[index], sizeof(alloc_table));
    return alloc_sblimit[index];
}

}  // namespace mpa
