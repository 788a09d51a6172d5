// Constant tables: the committed generated sources match the generator's output for the
// standard's tables, and the tables have the properties the decoder relies on.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "framing/frame_header.h"
#include "layer12/layer12_tables.h"
#include "layer12/layer2_alloc_tables.h"
#include "layer3/band_tables.h"
#include "layer3/requantize.h"
#include "synthesis/window_sum.h"
#include "tests/support/vectors.h"

namespace mpa {
namespace {

// Guards the constant tables in two ways. The first test reruns the Python generator into a
// temporary directory and compares its files byte for byte with the committed ones; it is skipped
// when the input tables or python3 are absent. The remaining tests need neither, and check
// selected values, ordering and symmetry in the linked tables.
TEST(Tables, GeneratedSourcesAreUpToDate) {
    const std::string tables = MPA_TABLES_DIR;
    if (!std::filesystem::is_directory(tables)) GTEST_SKIP() << "standard's tables not found in " << tables;
    if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";
    // The process id keeps test runs going on at the same time out of each other's files.
    std::filesystem::path out = std::filesystem::temp_directory_path() / ("mpa_tables_" + std::to_string(::getpid()));
    for (const char* dir : {"synthesis", "framing", "layer12", "layer3"}) std::filesystem::create_directories(out / dir);
    std::string cmd = "python3 " + std::string(MPA_SOURCE_DIR) + "/tools/gen_tables.py " + tables + " " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const char* file : {"synthesis/synthesis_window.cpp", "framing/bitrate_table.cpp", "layer12/layer2_alloc_data.cpp",
                             "layer12/layer12_tables.cpp", "layer3/band_tables.cpp", "layer3/huffman_trees.cpp",
                             "layer3/huffman_lookup.cpp", "layer3/power_table.cpp"}) {
        std::vector<uint8_t> fresh = test::read_file((out / file).string());
        std::vector<uint8_t> committed = test::read_file(std::string(MPA_SOURCE_DIR) + "/" + file);
        // read_file returns an empty vector for a missing file, so two missing files would compare
        // equal without this check.
        EXPECT_FALSE(fresh.empty()) << file;
        EXPECT_EQ(fresh, committed) << file << " differs from the generator's output: rerun tools/gen_tables.py";
    }
    std::filesystem::remove_all(out);
}

TEST(Tables, Bitrates) {
    for (int id = 0; id < 2; ++id) {
        for (int layer = 0; layer < 3; ++layer) {
            EXPECT_EQ(bitrate_table[id][layer][0], 0);
            // Index 0 is the free-format entry and holds 0. Indices 1 to 14 must rise strictly;
            // index 15 is not checked.
            for (int i = 1; i < 15; ++i) EXPECT_GT(bitrate_table[id][layer][i], bitrate_table[id][layer][i - 1]);
        }
    }
    EXPECT_EQ(bitrate_table[1][0][14], 448);
    EXPECT_EQ(bitrate_table[1][1][14], 384);
    EXPECT_EQ(bitrate_table[1][2][14], 320);
    EXPECT_EQ(bitrate_table[0][0][14], 256);
    EXPECT_EQ(bitrate_table[0][2][14], 160);
}

TEST(Tables, AllocationTables) {
    // Entry (sb, 0) gives nbal; every allocation value a subband can code has an entry whose class
    // agrees with the quantiser's step count; nothing is allocated from sblimit up.
    const int steps_of_class[17] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
    for (int t = 0; t < 5; ++t) {
        for (int sb = 0; sb < 32; ++sb) {
            const auto& row = allocation_tables[t][sb];
            int nbal = row[0].bits;
            if (sb >= alloc_sblimit[t]) {
                EXPECT_EQ(nbal, 0);
                continue;
            }
            EXPECT_GE(nbal, 2);
            // The field width sets the range of codes: nbal = 4 means allocations 1 to 15, with 0
            // meaning that no samples are sent.
            for (int a = 1; a < (1 << nbal); ++a) {
                const alloc_entry& e = row[a];
                ASSERT_GE(e.cls, 0);
                ASSERT_LT(e.cls, 17);
                EXPECT_EQ(e.steps, steps_of_class[e.cls]) << t << " " << sb << " " << a;
                // With 3, 5 or 9 steps, three samples share one codeword, so group is 1. Other
                // quantisers send three separate codewords.
                bool grouped = e.steps == 3 || e.steps == 5 || e.steps == 9;
                EXPECT_EQ(e.group, grouped ? 1 : 3);
                if (a > 1) {
                    // A larger allocation value has to mean a finer quantiser within the same
                    // subband.
                    EXPECT_GT(e.steps, row[a - 1].steps);
                }
            }
        }
    }
    EXPECT_EQ(alloc_sblimit[0], 27);
    EXPECT_EQ(alloc_sblimit[2], 8);
}

TEST(Tables, LayerOneAndTwoConstants) {
    EXPECT_EQ(scalefactor_table[0], 2.0);
    EXPECT_EQ(scalefactor_table[3], 1.0);
    // Entries follow 2 * 2^(-i / 3) as rounded decimals: index 3 gives 1 and index 62 about
    // 1.2e-6. Index 63 lies outside that rule, so it is pinned by itself and left out of the loop
    // below.
    EXPECT_EQ(scalefactor_table[62], 0.00000120155435);
    EXPECT_EQ(scalefactor_table[63], 1e-20);
    for (int i = 1; i < 63; ++i) EXPECT_LT(scalefactor_table[i], scalefactor_table[i - 1]);
    // The comparison is exact, so the table must keep these truncated decimals; a computed 4.0 / 3
    // would not match.
    EXPECT_EQ(quant_C[0], 1.33333333333);
    EXPECT_EQ(quant_C[3], 1.77777777777);
    EXPECT_EQ(quant_D[16], 0.00003051758);
}

TEST(Tables, ScalefactorBands) {
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(sfb_long[row][0], 0);
        EXPECT_EQ(sfb_long[row][22], 576);
        EXPECT_EQ(sfb_short[row][0], 0);
        EXPECT_EQ(sfb_short[row][3], 12);
        // Short bands cover one of three windows, and 3 * 192 = 576 matches the long total.
        EXPECT_EQ(sfb_short[row][13], 192);
        EXPECT_EQ(sfb_long[row][row < 3 ? 6 : 8], 36);  // end of a mixed granule's long part
        for (int b = 1; b < 23; ++b) EXPECT_GT(sfb_long[row][b], sfb_long[row][b - 1]);
        for (int b = 1; b < 14; ++b) EXPECT_GT(sfb_short[row][b], sfb_short[row][b - 1]);
        // Bands per granule for long, short and mixed blocks: 21, 12 * 3 = 36, and 6 + 9 * 3 = 33.
        // The four partition counts must add up to these, or scalefactors would be missed or read
        // twice.
        const int totals[3] = {21, 36, 33};
        for (int kind = 0; kind < 3; ++kind) {
            int sum = 0;
            for (int p = 0; p < 4; ++p) sum += nr_of_sfb_table[row][kind][p];
            EXPECT_EQ(sum, totals[kind]);
        }
    }
    EXPECT_EQ(sfb_long[1][18], 332);  // 24 kHz: the standard's value
}

TEST(Tables, SynthesisWindowSymmetry) {
    for (int i = 1; i < 256; ++i) {
        if (i == 64 || i == 128 || i == 192) {
            EXPECT_EQ(synthesis_window[512 - i], synthesis_window[i]) << i;
        } else {
            EXPECT_EQ(synthesis_window[512 - i], -synthesis_window[i]) << i;
        }
    }
    // Symmetry alone would miss an error made equally in both halves, so two values are pinned.
    EXPECT_EQ(synthesis_window[256], 1.144989014);
    EXPECT_EQ(synthesis_window[196], 0.057617187);
}

TEST(Tables, PowerTable) {
    EXPECT_EQ(power_table[0], 0.0);
    EXPECT_EQ(power_table[2], 2.519842);
    EXPECT_EQ(power_table[3], 4.326749);
    EXPECT_EQ(power_table[8], 16.0);
    // Entries are n^(4/3) to six decimals, so 8 gives 16. Index 8207 is one above 15 + 8191 =
    // 8206, the largest value that 13 linbits can code.
    EXPECT_EQ(power_table[8207], 165543.669577);
    for (int n = 1; n < 8208; ++n) ASSERT_GT(power_table[n], power_table[n - 1]);
}

}  // namespace
}  // namespace mpa
