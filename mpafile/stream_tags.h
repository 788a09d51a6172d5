// Metadata tags around MPEG audio streams in real files, found by their own length fields so that
// their bytes never reach the decoder: an image inside a leading tag can hold byte patterns that
// pass for frame headers, and a trailing tag would hide the last frame from the frame sync, which
// confirms every frame by the header that follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace mpafile {

// Bytes needed to tell whether a leading tag starts here.
inline constexpr size_t LEADING_TAG_PROBE = 10;

// Length of the ID3v2 tag header and body starting at `head`, or of the ID3v2 footer ("3DI")
// starting there, or 0 when `head` starts with neither. A tag with a footer is two leading tags
// in a row, so its footer is skipped only where it really is. Only the first LEADING_TAG_PROBE
// bytes are read; the length may exceed what the stream holds.
uint64_t leading_tag_length(std::span<const uint8_t> head);

// Reads `n` bytes at absolute position `pos` into `dst`; false on failure.
using read_at_fn = std::function<bool(uint64_t pos, uint8_t* dst, size_t n)>;

// The stream's bytes [lo, end) end with zero or more tags (ID3v1, APE, Lyrics3 v2, ID3v2 with a
// footer, in any order and number). Returns the end of the audio data: `end` less the tags found,
// never below `lo`. A footer is a tag only when the length it gives fits in [lo, end) and the
// tag's start marker (LYRICSBEGIN, the APE header the footer announces, ID3 for an ID3v2 footer)
// is where that length says; otherwise only the footer is removed. `read_at` is asked only for
// bytes inside [lo, end).
// Told of each trailing tag (or lone footer) removed: its kind (MPA_FILE_TAG_*), offset and size.
using tag_found_fn = std::function<void(int kind, uint64_t offset, uint64_t size)>;

uint64_t strip_trailing_tags(uint64_t lo, uint64_t end, const read_at_fn& read_at, const tag_found_fn& found = {});

}  // namespace mpafile
