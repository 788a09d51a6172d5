// Extended API query: the interface number, version text and platform text, without a handle.

#include "api/api_ext.h"

#include <cstring>

#include "qv_dec_mpa.h"

namespace mpa {

namespace {

// Answers three queries about the library by copying a value into the caller's buffer and
// returning 0. A null buffer or an unknown type returns 1 and writes nothing. The exported lookup
// hands out this function for id 1 and null for other ids.
constexpr char version_text[] = MPA_VERSION_STRING;
static_assert(sizeof version_text == 13, "the version query writes 12 bytes");
constexpr char platform_text[] = "QVPLATFORM_X64";

}  // namespace

int32_t api_ext_query(int32_t type, void* out) {
    if (out == nullptr) return 1;
    switch (type) {
        case API_QUERY_NUMBER: {
            int32_t one = 1;
            std::memcpy(out, &one, sizeof one);
            return 0;
        }
        // Copied without the terminator, 13 - 1 = 12 bytes, so the caller must end the string.
        case API_QUERY_VERSION: std::memcpy(out, version_text, sizeof version_text - 1); return 0;
        case API_QUERY_PLATFORM: std::memcpy(out, platform_text, std::strlen(platform_text)); return 0;
        default: return 1;
    }
}

}  // namespace mpa

extern "C" MPA_API mpa_api_ext_query MPEGin_Audio_GetAPIExt(int32_t id) {
    return id == 1 ? mpa::api_ext_query : nullptr;
}
