// Layer I and II: requantisation to the bit, joint stereo sharing above jsbound, scfsi patterns,
// subbands at and above sblimit, scale factor part selection and mono frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "bitstream/bit_reader.h"
#include "framing/frame_header.h"
#include "layer12/layer1.h"
#include "layer12/layer12_tables.h"
#include "layer12/layer2.h"
#include "tests/support/frame_builder.h"
#include "tests/support/kernels.h"

namespace mpa {
namespace {

using test::bit_writer;
using test::header_fields;

constexpr uint32_t MARKER = 0xA5;  // written after a section, read back to prove the bit position

std::unique_ptr<input_window> window_of(bit_writer bw) {
    bw.put(MARKER, 8);
    bw.put(MARKER, 8);
    return test::window_holding(bw.bytes().data(), bw.bytes().size());
}

frame_header header_of(const header_fields& f, alloc_table* table) { return test::derived_header(f, table); }

// Layer I headers: mono, and joint stereo with mode_extension 0 (jsbound 4).
constexpr header_fields L1_MONO{1, 3, 1, 4, 0, 0, 0, 3, 0, 0, 0, 0};
constexpr header_fields L1_JOINT{1, 3, 1, 4, 0, 0, 0, 1, 0, 0, 0, 0};
// Layer II, 48 kHz: 64 kbit/s mono and 128 kbit/s joint stereo choose table 0 (sblimit 27);
// 64 kbit/s joint stereo with mode_extension 3 chooses table 2 (sblimit 8) with jsbound 16.
constexpr header_fields L2_MONO{1, 2, 1, 4, 1, 0, 0, 3, 0, 0, 0, 0};
constexpr header_fields L2_JOINT{1, 2, 1, 8, 1, 0, 0, 1, 0, 0, 0, 0};
constexpr header_fields L2_NARROW{1, 2, 1, 4, 1, 0, 0, 1, 3, 0, 0, 0};

constexpr double SENTINEL = 123.25;

TEST(Layer1, RequantisationToTheBit) {
    constexpr struct {
        int allocation;
        uint32_t code;
        double value;
    } cases[] = {
        {1, 0, -2.0 / 3.0},
        {1, 1, 0.0},
        {1, 2, 2.0 / 3.0},
        {1, 3, 4.0 / 3.0},  // forbidden all-ones code, not rejected
        {2, 6, 6.0 / 7.0},
        {4, 2, -26.0 / 31.0},  // would differ by one ulp if the scaling were regrouped
        {14, 0x4000, 2.0 / 32767.0},
        {14, 0, -32766.0 / 32767.0},
        {15, 0xFFFF, 65536.0 / 65535.0},  // forbidden allocation, read with 16 bits
    };
    frame_header h = header_of(L1_MONO, nullptr);
    int32_t allocation[2][32] = {};
    uint32_t codes[2][3][32] = {};
    double samples[2][3][32];
    for (auto& plane : samples)
        for (auto& slot : plane)
            for (double& s : slot) s = SENTINEL;
    for (size_t i = 0; i < std::size(cases); ++i) {
        allocation[0][i] = cases[i].allocation;
        codes[0][0][i] = cases[i].code;
        allocation[1][i] = 3;
        codes[1][0][i] = 5;
    }
    dequantize_l1_ref(codes, samples, allocation, h);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "allocation " << cases[i].allocation << " code " << cases[i].code);
        EXPECT_EQ(samples[0][0][i], cases[i].value);
    }
    for (size_t sb = std::size(cases); sb < 32; ++sb) EXPECT_EQ(samples[0][0][sb], 0.0);
    for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(samples[1][0][sb], SENTINEL) << "mono touched channel 1";
}

TEST(Layer1, JointStereoSharesAllocationAndCodesButNotScaleFactors) {
    frame_header h = header_of(L1_JOINT, nullptr);
    ASSERT_EQ(h.jsbound, 4);
    // sb 0: ch0 allocation 1; sb 1: ch1 allocation 3; sb 4 and 31 shared (2 and 15), others 0.
    bit_writer bw;
    for (int sb = 0; sb < 4; ++sb) {
        bw.put(sb == 0 ? 1 : 0, 4);
        bw.put(sb == 1 ? 3 : 0, 4);
    }
    for (int sb = 4; sb < 32; ++sb) bw.put(sb == 4 ? 2 : sb == 31 ? 15 : 0, 4);
    bw.put(MARKER, 8);
    // Scale factors, subband-major, channel inner: sb0 ch0; sb1 ch1; sb4 ch0, ch1; sb31 ch0, ch1.
    for (uint32_t sf : {3u, 0u, 3u, 0u, 62u, 3u}) bw.put(sf, 6);
    bw.put(MARKER, 8);
    // One slot: sb0 ch0 (2 bits), sb1 ch1 (4 bits), sb4 shared (3 bits), sb31 shared (16 bits).
    bw.put(2, 2);
    bw.put(12, 4);
    bw.put(6, 3);
    bw.put(0xFFFF, 16);
    auto w = window_of(bw);

    int32_t allocation[2][32];
    int32_t scalefactor[2][3][32];
    uint32_t codes[2][3][32] = {};
    double samples[2][3][32] = {};
    test::kernels().read_allocation_l1(*w, allocation, h);
    ASSERT_EQ(read_bits(*w, 8), MARKER);
    test::kernels().read_scalefactors_l1(*w, allocation, scalefactor, h);
    ASSERT_EQ(read_bits(*w, 8), MARKER);
    read_slot_codes_l1(*w, codes, allocation, h);
    ASSERT_EQ(read_bits(*w, 8), MARKER);
    dequantize_l1_ref(codes, samples, allocation, h);
    scale_samples_l1(samples, scalefactor, h);

    EXPECT_EQ(allocation[0][1], 0);
    EXPECT_EQ(allocation[1][1], 3);
    for (int sb = 4; sb < 32; ++sb) EXPECT_EQ(allocation[1][sb], allocation[0][sb]) << sb;
    EXPECT_EQ(codes[1][0][4], 6u);
    EXPECT_EQ(codes[1][0][31], 0xFFFFu);
    EXPECT_EQ(scalefactor[1][0][0], 63);  // without allocation
    EXPECT_EQ(scalefactor[0][0][1], 63);
    EXPECT_EQ(scalefactor[0][0][31], 62);
    EXPECT_EQ(scalefactor[1][0][31], 3);

    EXPECT_EQ(samples[0][0][0], 2.0 / 3.0);      // scale factor 3 is exactly 1.0
    EXPECT_EQ(samples[1][0][0], 0.0);
    EXPECT_EQ(samples[1][0][1], 4.0 / 3.0);      // 2/3 times 2.0
    EXPECT_EQ(samples[0][0][4], 6.0 / 7.0);
    EXPECT_EQ(samples[1][0][4], 12.0 / 7.0);
    EXPECT_EQ(samples[0][0][31], 65536.0 / 65535.0 * 0.00000120155435);
    EXPECT_EQ(samples[1][0][31], 65536.0 / 65535.0);
}

TEST(Layer1, MonoReadsChannelZeroOnly) {
    frame_header h = header_of(L1_MONO, nullptr);
    bit_writer bw;
    for (int sb = 0; sb < 32; ++sb) bw.put(sb == 31 ? 4 : 0, 4);
    bw.put(9, 6);
    bw.put(0x1F, 5);
    auto w = window_of(bw);

    int32_t allocation[2][32];
    int32_t scalefactor[2][3][32];
    uint32_t codes[2][3][32];
    double samples[2][3][32];
    for (int sb = 0; sb < 32; ++sb) {
        allocation[1][sb] = 7;
        scalefactor[1][0][sb] = 7;
        codes[1][0][sb] = 7;
        samples[1][0][sb] = SENTINEL;
    }
    test::kernels().read_allocation_l1(*w, allocation, h);
    test::kernels().read_scalefactors_l1(*w, allocation, scalefactor, h);
    read_slot_codes_l1(*w, codes, allocation, h);
    ASSERT_EQ(read_bits(*w, 8), MARKER);
    dequantize_l1_ref(codes, samples, allocation, h);
    scale_samples_l1(samples, scalefactor, h);
    EXPECT_EQ(samples[0][0][31], (32.0 / 31.0) * 0.25);  // f = 15/16: (15/16 + 1/16) * 32 / 31
    for (int sb = 0; sb < 32; ++sb) {
        EXPECT_EQ(allocation[1][sb], 7);
        EXPECT_EQ(scalefactor[1][0][sb], 7);
        EXPECT_EQ(codes[1][0][sb], 7u);
        EXPECT_EQ(samples[1][0][sb], SENTINEL);
    }
}

TEST(Layer2, GroupedSplitAndRequantisation) {
    constexpr double THIRD2 = 0.666666666665;  // 0.5 times C of the 3-step class as printed
    constexpr struct {
        int allocation;  // in subband 3 of table 0: 1 = 3, 2 = 5, 5 = 15, 15 = 65535 steps
        int words;
        uint32_t word[3];
        uint32_t code[3];
        double value[3];
    } cases[] = {
        {1, 1, {26}, {2, 2, 2}, {THIRD2, THIRD2, THIRD2}},
        {1, 1, {27}, {0, 0, 0}, {-THIRD2, -THIRD2, -THIRD2}},  // beyond the last valid codeword
        {1, 1, {31}, {1, 1, 0}, {0.0, 0.0, -THIRD2}},
        {2, 1, {124}, {4, 4, 4}, {0.8, 0.8, 0.8}},
        // 15 steps, ungrouped; (f + D) * C differs from f * C + D * C for code 2.
        {5, 3, {2, 7, 15}, {2, 7, 15}, {-0.625 * 1.06666666666, 0.0, 1.06666666666}},
        {15, 3, {0x8000, 0, 0x8000}, {0x8000, 0, 0x8000},
         {0.00003051758 * 1.00001525902, (-1.0 + 0.00003051758) * 1.00001525902, 0.00003051758 * 1.00001525902}},
    };
    alloc_table table{};
    frame_header h = header_of(L2_MONO, &table);
    ASSERT_EQ(h.alloc_index, 0);
    ASSERT_EQ(h.sblimit, 27);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "allocation " << c.allocation << " word " << c.word[0]);
        bit_writer bw;
        for (int i = 0; i < c.words; ++i) bw.put(c.word[i], table[3][c.allocation].bits);
        auto w = window_of(bw);
        int32_t allocation[2][32] = {};
        allocation[0][3] = c.allocation;
        allocation[1][3] = 1;  // mono: never looked at
        uint32_t codes[2][3][32] = {};
        double samples[2][3][32];
        for (auto& plane : samples)
            for (auto& slot : plane)
                for (double& s : slot) s = SENTINEL;
        read_granule_codes_l2(*w, codes, allocation, h);
        ASSERT_EQ(read_bits(*w, 8), MARKER);
        dequantize_l2_ref(codes, allocation, samples, h);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(codes[0][k][3], c.code[k]) << "slot " << k;
            EXPECT_EQ(samples[0][k][3], c.value[k]) << "slot " << k;
            for (int sb = 0; sb < 32; ++sb) {
                if (sb != 3) {
                    EXPECT_EQ(samples[0][k][sb], 0.0);
                }
                EXPECT_EQ(samples[1][k][sb], SENTINEL);
                EXPECT_EQ(codes[1][k][sb], 0u);
            }
        }
    }
}

TEST(Layer2, JointStereoScfsiAndScaleFactorParts) {
    alloc_table table{};
    frame_header h = header_of(L2_JOINT, &table);
    ASSERT_EQ(h.sblimit, 27);
    ASSERT_EQ(h.jsbound, 4);
    // Allocations: sb0 ch0 = 1 (3 steps); sb1 both = 1; sb4 shared = 2 (5 steps); sb26 shared = 1.
    bit_writer bw;
    for (int sb = 0; sb < 27; ++sb) {
        int nbal = table[sb][0].bits;
        uint32_t a0 = sb == 0 || sb == 1 ? 1 : sb == 4 ? 2 : sb == 26 ? 1 : 0;
        uint32_t a1 = sb == 1 ? 1 : 0;
        bw.put(a0, nbal);
        if (sb < 4) bw.put(a1, nbal);
    }
    bw.put(MARKER, 8);
    // scfsi: sb0 ch0 0; sb1 ch0 1, ch1 2; sb4 ch0 3, ch1 0; sb26 ch0 2, ch1 2.
    for (uint32_t s : {0u, 1u, 2u, 3u, 0u, 2u, 2u}) bw.put(s, 2);
    // Scale factors in the same order: 3, 2, 1, 2, 2, 1, 2, 3 and 1 values.
    const uint32_t sf[] = {3, 0, 6,  9, 12,  15,  18, 21,  24, 27, 30,  33,  36};
    for (uint32_t s : sf) bw.put(s, 6);
    bw.put(MARKER, 8);
    // One granule: sb0 ch0 codeword 26; sb1 ch0 5, ch1 0; sb4 shared 124; sb26 shared 13.
    for (uint32_t word : {26u, 5u, 0u}) bw.put(word, 5);
    bw.put(124, 7);
    bw.put(13, 5);
    auto w = window_of(bw);

    int32_t allocation[2][32];
    int32_t scfsi[2][32];
    int32_t scalefactor[2][3][32];
    uint32_t codes[2][3][32];
    double samples[2][3][32];
    test::kernels().read_allocation_l2(*w, allocation, h);
    ASSERT_EQ(read_bits(*w, 8), MARKER);
    test::kernels().read_scalefactors_l2(*w, scfsi, allocation, scalefactor, h);
    ASSERT_EQ(read_bits(*w, 8), MARKER);
    read_granule_codes_l2(*w, codes, allocation, h);
    ASSERT_EQ(read_bits(*w, 8), MARKER);

    EXPECT_EQ(allocation[1][0], 0);
    for (int sb = 4; sb < 27; ++sb) EXPECT_EQ(allocation[1][sb], allocation[0][sb]) << sb;
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 27; sb < 32; ++sb) {
            EXPECT_EQ(allocation[ch][sb], 0);
            EXPECT_EQ(scfsi[ch][sb], 0);
            for (int p = 0; p < 3; ++p) EXPECT_EQ(scalefactor[ch][p][sb], 63);
        }
    }
    constexpr struct {
        int ch, sb, scfsi, part[3];
    } expected[] = {
        {0, 0, 0, {3, 0, 6}},     {0, 1, 1, {9, 9, 12}},    {1, 1, 2, {15, 15, 15}},
        {0, 4, 3, {18, 21, 21}},  {1, 4, 0, {24, 27, 30}},  {0, 26, 2, {33, 33, 33}},
        {1, 26, 2, {36, 36, 36}}, {1, 0, -1, {63, 63, 63}}, {0, 2, -1, {63, 63, 63}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << "ch " << e.ch << " sb " << e.sb);
        if (e.scfsi >= 0) {
            EXPECT_EQ(scfsi[e.ch][e.sb], e.scfsi);
        }
        for (int p = 0; p < 3; ++p) EXPECT_EQ(scalefactor[e.ch][p][e.sb], e.part[p]) << "part " << p;
    }
    // 5 = 2 + 1*3 splits (2, 1, 0); the shared subbands carry the same codes in both channels.
    const uint32_t sb1[3] = {2, 1, 0};
    const uint32_t sb26[3] = {1, 1, 1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(codes[0][k][1], sb1[k]);
        EXPECT_EQ(codes[1][k][1], 0u);
        EXPECT_EQ(codes[0][k][4], 4u);
        EXPECT_EQ(codes[1][k][4], 4u);
        EXPECT_EQ(codes[0][k][26], sb26[k]);
        EXPECT_EQ(codes[1][k][26], sb26[k]);
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 27; sb < 32; ++sb) EXPECT_EQ(codes[ch][k][sb], 0u);
    }

    // Each part scales the granule with its own scale factor: sb0 ch0 has 1.0, 2.0, 0.5.
    const double part_scale[3] = {1.0, 2.0, 0.5};
    for (int part = 0; part < 3; ++part) {
        SCOPED_TRACE(testing::Message() << "part " << part);
        dequantize_l2_ref(codes, allocation, samples, h);
        scale_samples_l2(samples, scalefactor, h, part);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(samples[0][k][0], 0.666666666665 * part_scale[part]);
            EXPECT_EQ(samples[1][k][0], 0.0);
            EXPECT_EQ(samples[0][k][4], 0.8 * scalefactor_table[scalefactor[0][part][4]]);
            EXPECT_EQ(samples[1][k][4], 0.8 * scalefactor_table[scalefactor[1][part][4]]);
        }
    }
}

TEST(Layer2, JointStereoBoundAboveSblimit) {
    alloc_table table{};
    frame_header h = header_of(L2_NARROW, &table);
    ASSERT_EQ(h.alloc_index, 2);
    ASSERT_EQ(h.sblimit, 8);
    ASSERT_EQ(h.jsbound, 16);
    // 2 x 8 allocation fields (4 bits for sb 0-1, 3 bits for sb 2-7), nothing for sb 8-15.
    bit_writer bw;
    for (int sb = 0; sb < 8; ++sb) {
        for (int ch = 0; ch < 2; ++ch) bw.put(static_cast<uint32_t>(sb + ch) % 8u, sb < 2 ? 4 : 3);
    }
    auto w = window_of(bw);
    int32_t allocation[2][32];
    for (auto& row : allocation)
        for (int32_t& a : row) a = 5;
    test::kernels().read_allocation_l2(*w, allocation, h);
    ASSERT_EQ(read_bits(*w, 8), MARKER);
    for (int ch = 0; ch < 2; ++ch) {
        for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(allocation[ch][sb], sb < 8 ? (sb + ch) % 8 : 0) << ch << " " << sb;
    }
}

}  // namespace
}  // namespace mpa
