// CRC-16: the register arithmetic, the Layer I/II coverage of protected bits, and agreement with
// the crc_check words of real protected frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "bitstream/bit_reader.h"
#include "bitstream/crc16.h"
#include "framing/frame_header.h"
#include "layer12/layer1.h"
#include "layer12/layer2.h"
#include "tests/support/frame_builder.h"
#include "tests/support/vectors.h"
#include "tests/support/kernels.h"

namespace mpa {
namespace {

using test::bit_writer;
using test::header_fields;

std::unique_ptr<input_window> window_of(const uint8_t* data, size_t n) { return test::window_holding(data, n); }

frame_header header_of(const header_fields& f, alloc_table* table) { return test::derived_header(f, table); }

TEST(Crc16, CheckValueOfTheCatalogue) {
    int32_t reg = 0xFFFF;
    for (char c : std::string("123456789")) crc_add_bits(static_cast<uint8_t>(c), 8, reg);
    EXPECT_EQ(reg, 0xAEE7);

    // The same 72 bits through read_bits_crc in uneven pieces, 1-bit reads included.
    const char* text = "123456789";
    auto w = window_of(reinterpret_cast<const uint8_t*>(text), 9);
    reg = 0xFFFF;
    uint32_t first = read_bits_crc(*w, 1, reg);
    for (int n : {7, 16, 1, 3, 4, 16, 8, 1, 15}) read_bits_crc(*w, n, reg);
    EXPECT_EQ(first, 0u);  // '1' is 0x31
    EXPECT_EQ(reg, 0xAEE7);
}

TEST(Crc16, WidthsAndMasking) {
    int32_t reg = 0x1ABCD;
    crc_add_bits(0xFFFF, 0, reg);
    EXPECT_EQ(reg, 0xABCD);

    int32_t wide = 0xFFFF;
    int32_t narrow = 0xFFFF;
    crc_add_bits(0x1F, 4, wide);
    crc_add_bits(0xF, 4, narrow);
    EXPECT_EQ(wide, narrow);
    EXPECT_NE(wide, 0xFFFF);
}

// Layer I/II coverage, checked against a bitwise CRC over the bits as they stand in the frame
// (bw: the header's and the fields' bits without the check word between them; the frame: with it).
TEST(Crc16, CoversExactlyTheProtectedFields) {
    struct {
        header_fields f;
        const char* what;
    } cases[] = {
        {{1, 3, 0, 4, 0, 0, 0, 3, 0, 0, 0, 0}, "Layer I mono: 32 allocation fields"},
        {{1, 3, 0, 4, 0, 1, 1, 1, 1, 1, 1, 2}, "Layer I joint stereo, jsbound 8"},
        {{1, 2, 0, 8, 1, 0, 0, 1, 0, 0, 0, 0}, "Layer II table 0 joint stereo, jsbound 4"},
        {{1, 2, 0, 4, 1, 0, 0, 1, 3, 0, 0, 0}, "Layer II table 2, jsbound 16 above sblimit 8"},
        {{0, 2, 0, 8, 0, 0, 0, 3, 0, 0, 1, 0}, "Layer II lower sampling frequency table, mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alloc_table table{};
        frame_header h = header_of(c.f, &table);
        int32_t allocation[2][32] = {};
        int32_t scfsi[2][32] = {};
        bit_writer bw;
        bit_writer frame;
        bw.put_bytes(test::header_bytes(c.f));
        frame.put_bytes(test::header_bytes(c.f));
        frame.put(0x5A5A, 16);
        auto put = [&](uint32_t v, int n) {
            bw.put(v, n);
            frame.put(v, n);
        };
        // Allocations follow a pattern with zeros among them; scfsi is nonzero everywhere, so a
        // subband without allocation that leaked its scfsi into the register would show.
        for (int sb = 0; sb < 32; ++sb) {
            int nbal = h.layer_number == 1 ? 4 : (sb < h.sblimit ? table[sb][0].bits : 0);
            for (int ch = 0; ch < (sb < h.jsbound ? h.nch : 1); ++ch) {
                uint32_t a = (sb * 5u + ch * 3u + 1u) % 3u == 0 ? 0u : (sb * 7u + ch + 1u) & ((1u << nbal) - 1u);
                allocation[ch][sb] = static_cast<int32_t>(a);
                if (sb >= h.jsbound) allocation[1][sb] = allocation[0][sb];
                put(a, nbal);
            }
            for (int ch = 0; ch < 2; ++ch) scfsi[ch][sb] = 1 + (sb + ch) % 3;
        }
        if (h.layer_number == 2) {
            for (int sb = 0; sb < h.sblimit; ++sb) {
                for (int ch = 0; ch < h.nch; ++ch) {
                    if (allocation[ch][sb] != 0) put(static_cast<uint32_t>(scfsi[ch][sb]), 2);
                }
            }
        }
        if (h.nch == 1) {
            for (int sb = 0; sb < 32; ++sb) allocation[1][sb] = 9;  // must not be looked at
        }
        frame.put(0xFFFFFFFF, 32);  // bits after the fields must not be looked at
        auto w = window_of(frame.bytes().data(), frame.bytes().size());
        int32_t reg = 0;
        if (h.layer_number == 1) {
            test::kernels().crc_layer1(*w, h, allocation, reg);
            if (h.nch == 1) {
                EXPECT_EQ(bw.bits() - 16, 144u);  // header bits 16..31 and 32 x 4
            }
        } else {
            test::kernels().crc_layer2(*w, h, allocation, scfsi, reg);
        }
        EXPECT_EQ(reg, test::crc16_bits(bw.bytes(), 16, bw.bits() - 16));
    }
}

// Every protected frame of a conformance stream: the crc_check word equals the computed CRC.
void check_stream_crcs(const char* name, int layer_number) {
    std::vector<uint8_t> data = test::read_file(test::vectors_dir() + "/" + name);
    ASSERT_FALSE(data.empty()) << name;
    alloc_table table{};
    frame_header h{};
    h.alloc = &table;
    h.alloc_index = -1;
    int checked = 0;
    size_t offset = 0;
    while (offset + 4 <= data.size() && data[offset] == 0xFF) {
        auto w = window_of(data.data() + offset, data.size() - offset);
        int32_t length = measure_frame(*w, h);
        ASSERT_GT(length, 0) << name << " at " << offset;
        ASSERT_EQ(h.layer_number, layer_number);
        if (offset + static_cast<size_t>(length) > data.size()) break;
        read_bits(*w, 16);  // the header, as the decoder passes over it
        read_bits(*w, 16);
        if (h.error_protection) {
            uint32_t crc_check = read_bits(*w, 16);
            int32_t allocation[2][32] = {};
            int32_t scfsi[2][32] = {};
            int32_t scalefactor[2][3][32] = {};
            int32_t reg = 0;
            if (layer_number == 1) {
                test::kernels().read_allocation_l1(*w, allocation, h);
                test::kernels().crc_layer1(*w, h, allocation, reg);
            } else {
                test::kernels().read_allocation_l2(*w, allocation, h);
                test::kernels().read_scalefactors_l2(*w, scfsi, allocation, scalefactor, h);
                test::kernels().crc_layer2(*w, h, allocation, scfsi, reg);
            }
            ASSERT_EQ(static_cast<uint32_t>(reg), crc_check) << name << " frame at " << offset;
            ++checked;
        }
        offset += static_cast<size_t>(length);
    }
    EXPECT_GT(checked, 0) << name;
}

TEST(Crc16, AgreesWithProtectedLayer1Frames) {
    MPA_REQUIRE_VECTORS();
    check_stream_crcs("l1-fl2.bit", 1);
}

TEST(Crc16, AgreesWithProtectedLayer2Frames) {
    MPA_REQUIRE_VECTORS();
    check_stream_crcs("l2-fl10.bit", 2);
}

}  // namespace
}  // namespace mpa
