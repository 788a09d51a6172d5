// ID3v2 (2.2, 2.3, 2.4) text frames, comments and pictures, and the ID3v1 fields. Every length is
// checked against the bytes at hand; strings are converted from ISO-8859-1 or UTF-16 to UTF-8, and
// invalid UTF-8 is replaced, so that every field handed out is valid UTF-8.

#include "mpafile/tag_fields.h"

#include <cstring>

namespace mpafile {
namespace {

// Turns the bytes of an ID3v2 tag or a 128-byte ID3v1 block into UTF-8 fields and picture records.
// read_id3v2 walks the frames, undoes unsynchronisation and passes each usable body to read_frame,
// which decodes it by its encoding byte. Both readers store text through set, which keeps the
// first non-empty value of a field, so the tag read first into the same tag_fields wins. Pictures
// are kept as offset and size, not as copied bytes. The text decoders build their output with
// put_utf8, which checks nothing, so they replace bad code points before calling it.
void put_utf8(std::string& s, uint32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr uint32_t REPLACEMENT = 0xFFFD;

std::string from_latin1(std::span<const uint8_t> b) {
    std::string s;
    // A Latin-1 byte is its own code point, so 0xE9 becomes the two bytes C3 A9.
    for (uint8_t c : b) put_utf8(s, c);
    return s;
}

std::string from_utf16(std::span<const uint8_t> b, bool big_endian) {
    std::string s;
    size_t i = 0;
    // A byte order mark overrides the order passed in and is not part of the text.
    if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        big_endian = b[0] == 0xFE;
        i = 2;
    }
    auto unit = [&](size_t at) -> uint32_t { return big_endian ? (b[at] << 8 | b[at + 1]) : (b[at + 1] << 8 | b[at]); };
    for (; i + 1 < b.size(); i += 2) {
        uint32_t c = unit(i);
        // Two surrogates make one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. If the second unit does not fit, only the first is replaced and the second is
        // decoded on its own.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
            const uint32_t d = unit(i + 2);
            if (d >= 0xDC00 && d < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                i += 2;
            } else {
                c = REPLACEMENT;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = REPLACEMENT;
        }
        put_utf8(s, c);
    }
    return s;
}

std::string from_utf8(std::span<const uint8_t> b) {
    std::string s;
    for (size_t i = 0; i < b.size();) {
        const uint8_t c = b[i];
        // n is the number of continuation bytes that the lead byte promises; -1 marks a byte that
        // cannot start a character, such as 0x80.
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t v = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = n >= 0;
        for (int k = 1; ok && k <= n; ++k) {
            if (i + static_cast<size_t>(k) >= b.size() || (b[i + k] & 0xC0) != 0x80) ok = false;
            else v = v << 6 | (b[i + k] & 0x3F);
        }
        static constexpr uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        // least holds the smallest value that needs each length, which rejects overlong forms: C0
        // 80 decodes to 0, below 0x80. Testing ok first keeps n = -1 from indexing the table.
        if (ok && (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000))) ok = false;
        if (!ok) {
            put_utf8(s, REPLACEMENT);
            // Only one byte is skipped after an error, so a good character behind a broken
            // sequence survives: E2 41 gives the replacement and then "A".
            ++i;
            continue;
        }
        put_utf8(s, v);
        i += static_cast<size_t>(n) + 1;
    }
    return s;
}

// Length of a string in encoding `enc` up to its terminator (not included), and the bytes that
// the terminator takes.
size_t terminated(std::span<const uint8_t> b, int enc, size_t& term) {
    if (enc == 1 || enc == 2) {
        // Steps by whole units, so zeros from two neighbouring units are not taken for the end: in
        // 41 00 00 00 the terminator is found at 2, not at 1.
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            if (b[i] == 0 && b[i + 1] == 0) {
                term = 2;
                return i;
            }
        term = 0;
        // Without a terminator the string takes all whole units, an odd last byte is left out, and
        // term is 0.
        return b.size() & ~size_t{1};
    }
    for (size_t i = 0; i < b.size(); ++i)
        if (b[i] == 0) {
            term = 1;
            return i;
        }
    term = 0;
    return b.size();
}

std::string decode_text(std::span<const uint8_t> b, int enc) {
    switch (enc) {
        case 0: return from_latin1(b);
        // Encoding 1 normally carries a byte order mark; without one it is read as little-endian.
        case 1: return from_utf16(b, false);
        case 2: return from_utf16(b, true);
        default: return from_utf8(b);
    }
}

// The first string of a text frame body (encoding byte first).
std::string text_frame(std::span<const uint8_t> body) {
    if (body.empty()) return {};
    // An unknown encoding byte falls back to Latin-1, where every byte has a meaning.
    const int enc = body[0] > 3 ? 0 : body[0];
    body = body.subspan(1);
    size_t term = 0;
    return decode_text(body.first(terminated(body, enc, term)), enc);
}

void trim_right(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
}

void set(tag_fields& out, tag_field f, std::string value) {
    // Trimming comes before the test, so a field padded with nothing but spaces or zeros stays
    // free for a later tag to fill.
    trim_right(value);
    if (out.has[f] || value.empty()) return;
    out.text[f] = std::move(value);
    out.has[f] = true;
}

// "(17)", "17", "(17)Rock" or a name; numbers become names.
std::string genre_text(const std::string& g) {
    size_t i = 0;
    if (!g.empty() && g[0] == '(') {
        size_t close = g.find(')');
        // Text after the bracket wins over the number: "(17)Rock" gives "Rock".
        if (close != std::string::npos && close + 1 < g.size()) return g.substr(close + 1);
        i = 1;
    }
    unsigned n = 0;
    size_t digits = 0;
    // At most four digits are read, which keeps n small. "12345" stops before the 5, is not
    // numeric and is returned unchanged, as is a number without a name.
    for (; i < g.size() && g[i] >= '0' && g[i] <= '9' && digits < 4; ++i, ++digits) n = n * 10 + static_cast<unsigned>(g[i] - '0');
    const bool numeric = digits > 0 && (i == g.size() || g[i] == ')');
    if (numeric && genre_name(n) != nullptr) return genre_name(n);
    return g;
}

uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Seven bits count in each byte, so 00 00 02 01 is 2 * 128 + 1 = 257. Top bits are masked off
// here, not rejected.
uint32_t syncsafe(const uint8_t* p) { return (p[0] & 0x7Fu) << 21 | (p[1] & 0x7Fu) << 14 | (p[2] & 0x7Fu) << 7 | (p[3] & 0x7Fu); }

std::vector<uint8_t> resync(std::span<const uint8_t> b) {
    std::vector<uint8_t> out;
    out.reserve(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        out.push_back(b[i]);
        // Drops the zero stored after each FF: FF 00 E0 becomes FF E0. The result can only be
        // shorter, so positions in it no longer match the file.
        if (b[i] == 0xFF && i + 1 < b.size() && b[i + 1] == 0x00) ++i;
    }
    return out;
}

void read_frame(const char* id, std::span<const uint8_t> body, uint64_t body_offset, bool as_stored, int version,
                tag_fields& out) {
    struct text_id { const char* v3; const char* v2; tag_field field; };
    // A field may have several sources, as the year does with TYER and TDRC; the first frame with
    // a value wins through set.
    static constexpr text_id TEXT[] = {{"TIT2", "TT2", FIELD_TITLE}, {"TPE1", "TP1", FIELD_ARTIST},
                                       {"TALB", "TAL", FIELD_ALBUM}, {"TRCK", "TRK", FIELD_TRACK},
                                       {"TYER", "TYE", FIELD_YEAR},  {"TDRC", "TDRC", FIELD_YEAR},
                                       {"TCON", "TCO", FIELD_GENRE}};
    for (const text_id& t : TEXT)
        if (std::strcmp(id, version == 2 ? t.v2 : t.v3) == 0) {
            std::string v = text_frame(body);
            set(out, t.field, t.field == FIELD_GENRE ? genre_text(v) : v);
            return;
        }
    if (std::strcmp(id, version == 2 ? "COM" : "COMM") == 0 && body.size() >= 4) {
        const int enc = body[0] > 3 ? 0 : body[0];
        // The text follows the encoding byte, a three-byte language code and a terminated
        // description.
        std::span<const uint8_t> rest = body.subspan(4);
        size_t term = 0;
        const size_t d = terminated(rest, enc, term);
        // If the description has no terminator, no comment text is left, and set ignores the empty
        // string.
        rest = rest.subspan(d + term);
        set(out, FIELD_COMMENT, decode_text(rest.first(terminated(rest, enc, term)), enc));
        return;
    }
    const bool apic = std::strcmp(id, "APIC") == 0 && version >= 3, pic = std::strcmp(id, "PIC") == 0 && version == 2;
    if ((apic || pic) && body.size() >= 2) {
        tag_picture p;
        const int enc = body[0] > 3 ? 0 : body[0];
        size_t at = 1, term = 0;
        if (pic) {
            if (body.size() < 5) return;
            const std::string format(reinterpret_cast<const char*>(body.data() + 1), 3);
            // Version 2.2 has a fixed three-letter format in place of a terminated MIME type, so
            // the picture type is always at byte 4.
            p.mime = format == "JPG" ? "image/jpeg" : format == "PNG" ? "image/png" : from_latin1(body.subspan(1, 3));
            at = 4;
        } else {
            // The MIME type is Latin-1 whatever enc says; enc applies only to the description.
            const size_t m = terminated(body.subspan(1), 0, term);
            p.mime = from_latin1(body.subspan(1, m));
            at = 1 + m + term;
        }
        if (at >= body.size()) return;
        p.type = body[at++];
        std::span<const uint8_t> rest = body.subspan(at);
        const size_t d = terminated(rest, enc, term);
        p.description = decode_text(rest.first(d), enc);
        const size_t data_at = at + d + term;
        if (data_at > body.size()) return;
        p.size = body.size() - data_at;
        // Offsets count from the first byte of the tag, so a real one is at least 10. 0 marks a
        // picture whose bytes were changed by resync and cannot be read straight from the file.
        p.offset = as_stored ? body_offset + data_at : 0;
        out.pictures.push_back(std::move(p));
    }
}

}  // namespace

void read_id3v2(std::span<const uint8_t> tag, tag_fields& out) {
    if (tag.size() < 10 || std::memcmp(tag.data(), "ID3", 3) != 0) return;
    const int version = tag[3];
    const uint8_t flags = tag[5];
    if (version < 2 || version > 4) return;
    size_t size = syncsafe(tag.data() + 6);
    // A tag cut short is read as far as its bytes go, and the frame loop stops at the first frame
    // that does not fit.
    if (size > tag.size() - 10) size = tag.size() - 10;
    std::span<const uint8_t> body = tag.subspan(10, size);
    // Tag-wide unsynchronisation (2.2, 2.3) moves bytes: offsets are then not those of the file.
    std::vector<uint8_t> plain;
    // In version 2.4 the tag-wide flag is not acted on; each frame's own flag decides instead.
    const bool whole_unsync = (flags & 0x80) && version < 4;
    if (whole_unsync) {
        plain = resync(body);
        body = plain;
    }
    size_t pos = 0;
    if ((flags & 0x40) && version >= 3 && body.size() >= 4) {
        // The 2.3 size leaves out its own four bytes, while the 2.4 size includes them: a stored 6
        // skips 10 bytes in 2.3. The result is clipped to the body.
        const size_t ext = version == 3 ? be(body.data(), 4) + 4 : syncsafe(body.data());
        pos = ext <= body.size() ? ext : body.size();
    }
    const size_t header = version == 2 ? 6 : 10;
    while (pos + header <= body.size()) {
        const uint8_t* h = body.data() + pos;
        if (h[0] == 0) break;  // padding
        char id[5] = {};
        std::memcpy(id, h, version == 2 ? 3 : 4);
        // The same four bytes mean different lengths by version: 00 00 02 01 is 513 in 2.3 and 257
        // in 2.4.
        size_t len = version == 2 ? be(h + 3, 3) : version == 3 ? be(h + 4, 4) : syncsafe(h + 4);
        const uint16_t fflags = version == 2 ? 0 : static_cast<uint16_t>(h[8] << 8 | h[9]);
        // The loop condition guarantees pos + header <= body.size(), so the subtraction cannot
        // wrap, whereas a sum with a huge len might on a narrow size_t.
        if (len > body.size() - pos - header) break;
        std::span<const uint8_t> data = body.subspan(pos + header, len);
        uint64_t data_offset = 10 + pos + header;
        bool as_stored = !whole_unsync;
        bool skip = false;
        std::vector<uint8_t> frame_plain;
        if (version == 3 && (fflags & 0x00C0)) skip = true;  // compressed or encrypted
        if (version == 4) {
            if (fflags & 0x000C) skip = true;  // compressed or encrypted
            // These four bytes come before the frame's data and must go first, or they would be
            // read as the encoding byte and text.
            if ((fflags & 0x0001) && data.size() >= 4) {  // data length indicator
                data = data.subspan(4);
                data_offset += 4;
            }
            if (fflags & 0x0002) {
                frame_plain = resync(data);
                // data now points into frame_plain, which therefore has to live until read_frame
                // returns.
                data = frame_plain;
                as_stored = false;
            }
        }
        if (!skip) read_frame(id, data, data_offset, as_stored, version, out);
        // Advances by the stored length, not by data.size(), which may have shrunk; skipped frames
        // are stepped over the same way.
        pos += header + len;
    }
}

void read_id3v1(std::span<const uint8_t> tag, tag_fields& out) {
    if (tag.size() != 128 || std::memcmp(tag.data(), "TAG", 3) != 0) return;
    auto field = [&](size_t at, size_t n) {
        // A field that fills its whole width has no terminating zero, so n bounds the scan.
        size_t len = 0;
        while (len < n && tag[at + len] != 0) ++len;
        return from_latin1(tag.subspan(at, len));
    };
    set(out, FIELD_TITLE, field(3, 30));
    set(out, FIELD_ARTIST, field(33, 30));
    set(out, FIELD_ALBUM, field(63, 30));
    set(out, FIELD_YEAR, field(93, 4));
    // A zero at 125 followed by a nonzero byte marks the ID3v1.1 layout, where the comment gives
    // up its last two bytes: 0 and 7 there mean track "7".
    if (tag[125] == 0 && tag[126] != 0) {
        set(out, FIELD_COMMENT, field(97, 28));
        set(out, FIELD_TRACK, std::to_string(tag[126]));
    } else {
        set(out, FIELD_COMMENT, field(97, 30));
    }
    // Numbers beyond the table, such as 255, give null and leave the genre unset.
    if (const char* g = genre_name(tag[127])) set(out, FIELD_GENRE, g);
}

const char* genre_name(unsigned n) {
    // The index is the genre number stored in tags, so 17 is "Rock"; entries must not be
    // reordered, and new ones belong at the end.
    static constexpr const char* NAMES[] = {
        "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
        "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
        "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
        "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
        "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
        "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
        "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap",
        "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes",
        "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
        "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
        "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
        "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech",
        "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove",
        "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul",
        "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall"};
    return n < sizeof NAMES / sizeof NAMES[0] ? NAMES[n] : nullptr;
}

}  // namespace mpafile
