// Text fields and pictures of the ID3v2 and ID3v1 tags, as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mpafile {

enum tag_field { FIELD_TITLE, FIELD_ARTIST, FIELD_ALBUM, FIELD_TRACK, FIELD_YEAR, FIELD_GENRE, FIELD_COMMENT, FIELD_COUNT };

struct tag_picture {
    int32_t type = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // of the image data from the tag's start; 0 when not stored as is
    std::string mime, description;
};

struct tag_fields {
    std::string text[FIELD_COUNT];
    bool has[FIELD_COUNT] = {};
    std::vector<tag_picture> pictures;
};

// Reads an ID3v2 tag (header included), filling only fields not yet set. Malformed frames are
// passed over; nothing is read outside `tag`.
void read_id3v2(std::span<const uint8_t> tag, tag_fields& out);
// Reads the 128-byte ID3v1 tag, filling only fields not yet set.
void read_id3v1(std::span<const uint8_t> tag, tag_fields& out);

// Text of the numeric ID3 genre `n`, or nullptr.
const char* genre_name(unsigned n);

}  // namespace mpafile
