// Handle creation and destruction: the allocation pair from the host's lookup (or the system's),
// one allocation for the whole handle, the Layer II table copy, the slot table and the tables.

#include "api/stream_handle.h"

#include <cstdlib>
#include <cstring>

#include "api/control.h"
#include "framing/decode_feed.h"

namespace mpa {

namespace {

void silent_log() {}

void noop(MPEGin_Audio_stream*) {}

void destroy(MPEGin_Audio_stream* handle) {
    if (handle == nullptr) return;
    stream_handle& s = *from_public(handle);
    if (s.host.user.data != nullptr) s.host.host_free(s.host.user.data);
    if (s.header.alloc != nullptr) {
        std::free(s.header.alloc);
        s.header.alloc = nullptr;
    }
    host_free_fn release = s.host.host_free;
    release(&s);
}

// Zero-filled memory from the system allocator; the tag names the use and is not otherwise used.
void* system_alloc_zeroed(size_t n, const char* /*tag*/) {
    void* p = std::malloc(n);
    if (p != nullptr) std::memset(p, 0, n);
    return p;
}

mpa_resource logging_entry(mpa_resource_lookup lookup, const char* name) {
    mpa_resource r = lookup != nullptr ? lookup(name) : nullptr;
    return r != nullptr ? r : silent_log;
}

}  // namespace

MPEGin_Audio_stream* create_stream(mpa_resource_lookup lookup, const stage_kernels& kernels) {
    host_malloc_fn host_malloc = std::malloc;
    host_free_fn host_free = std::free;
    if (lookup != nullptr) {
        // A host allocation function is used only with the host's own release function.
        mpa_resource m = lookup("malloc");
        mpa_resource f = m != nullptr ? lookup("free") : nullptr;
        if (m != nullptr && f != nullptr) {
            host_malloc = reinterpret_cast<host_malloc_fn>(m);
            host_free = reinterpret_cast<host_free_fn>(f);
        }
    }
    void* memory = host_malloc(sizeof(stream_handle));
    if (memory == nullptr) return nullptr;
    std::memset(memory, 0, sizeof(stream_handle));
    auto* s = static_cast<stream_handle*>(memory);
    s->host.host_malloc = host_malloc;
    s->host.host_free = host_free;
    s->host.err_printf = logging_entry(lookup, "err_printf");
    s->host.wrn_printf = logging_entry(lookup, "wrn_printf");
    s->host.inf_printf = logging_entry(lookup, "inf_printf");

    // Without the working table copy a Layer II frame could not be decoded: fail creation instead.
    s->header.alloc = static_cast<alloc_table*>(system_alloc_zeroed(sizeof(alloc_table), "alloc"));
    if (s->header.alloc == nullptr) {
        host_free(memory);
        return nullptr;
    }
    s->layer3.reservoir.bits_left = 8;
    s->slots.control = control;
    s->slots.feed = decode_feed;
    s->slots.noop = noop;
    s->slots.destroy = destroy;
    setup_tables(s->synthesis.filter);
    s->kernels = kernels;
    s->synthesis.synthesis_offset[0] = 64;
    s->synthesis.synthesis_offset[1] = 64;
    s->header.alloc_index = -1;
    return &s->slots;
}

}  // namespace mpa

using namespace mpa;

extern "C" MPA_API MPEGin_Audio_stream* open_MPEGin_Audio_stream_ex(mpa_resource_lookup lookup, uintptr_t, uintptr_t) {
    return create_stream(lookup, select_kernels(detect_cpu_features()));
}

extern "C" MPA_API MPEGin_Audio_stream* open_MPEGin_Audio_stream(void) {
    return open_MPEGin_Audio_stream_ex(nullptr, 0, 0);
}
