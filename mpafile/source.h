// Where the compressed bytes come from: a file, a memory block or the host's callbacks. Seekable
// sources are read by position (from any thread); the others once from the start, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qv_mpa_file.h"

namespace mpafile {

class source {
public:
    virtual ~source() = default;
    virtual bool seekable() const = 0;
    // Total size, when known (always for seekable sources).
    virtual bool size(uint64_t& out) const = 0;
    // Seekable: reads up to n bytes at pos into dst, got 0 at the end; callable from any thread.
    // Not seekable: pos must be where the previous read ended.
    virtual int read_at(uint64_t pos, uint8_t* dst, size_t n, size_t& got) = 0;
};

// Opens `path`: a regular file is seekable, anything else is streamed. MPA_FILE_OK or an error.
int open_path_source(const char* path, std::unique_ptr<source>& out);
std::unique_ptr<source> memory_source(const void* data, size_t size);
std::unique_ptr<source> io_source(const mpa_file_io& io, void* user);

// A source that cannot seek, read as a stream with its tags removed: leading ID3v2 tags are
// skipped by their length as they pass, and the last LOOK_BEHIND bytes are held back until the
// end is seen, so that the tags there can be cut. Positions stay those of the underlying stream.
// The tags found are appended to `tags`.
inline constexpr size_t LOOK_BEHIND = size_t{1} << 20;
std::unique_ptr<source> stream_source(std::unique_ptr<source> inner, std::vector<mpa_file_tag>* tags);
// The position where a stream_source's audio starts (reads past the leading tags).
int stream_audio_begin(source& stream, uint64_t& out);

// Reads exactly n bytes at pos (seekable sources); false when they are not all there.
bool read_exact(source& s, uint64_t pos, uint8_t* dst, size_t n);

}  // namespace mpafile
