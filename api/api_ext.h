// Extended API query: entry points by number; entry 1 answers questions about the library.
#pragma once

#include <cstdint>

namespace mpa {

int32_t api_ext_query(int32_t type, void* out);

}  // namespace mpa
