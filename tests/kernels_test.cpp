// Kernels: every variant this CPU can run against its plain reference twin, bit for bit, on seeded
// random and edge inputs in buffers with canaries on both sides; then whole streams decoded with
// each variant forced at creation, against the reference selection.
// Extra arguments: --seed N replays a failure, --bench prints ns per call of every kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/stream_handle.h"
#include "kernels/kernels.h"
#include "synthesis/table_setup.h"
#include "tests/support/vectors.h"

namespace mpa {
namespace {

uint64_t base_seed = 20240611;
bool bench = false;

std::vector<const kernel_variant*> runnable_variants() {
    std::vector<const kernel_variant*> list;
    const unsigned features = detect_cpu_features();
    for (int i = 1; i < kernel_variant_count; ++i)
        if ((kernel_variants[i].needs & ~features) == 0) list.push_back(&kernel_variants[i]);
    return list;
}

const stage_kernels& ref() { return kernel_variants[0].kernels; }

#define REQUIRE_FAST_VARIANTS()                                                                    \
    do {                                                                                           \
        if (runnable_variants().empty()) GTEST_SKIP() << "no fast variant built or runnable here"; \
    } while (0)

// Values from the engine's raw bits: the engine is fixed by the standard library, a distribution
// is not, so a seed means the same inputs everywhere.
struct value_source {
    std::mt19937_64 rng;
    explicit value_source(uint64_t seed) : rng(seed) {}

    double unit() { return static_cast<double>(rng() >> 11) * 0x1p-53 * 2.0 - 1.0; }

    // A mix of the classes that expose faults: signed zeros, +-1, subnormals, huge values, halves
    // of the PCM step, random signal; NaN and infinities only when asked for.
    double any(bool specials) {
        const double inf = std::numeric_limits<double>::infinity();
        switch (rng() % (specials ? 12 : 9)) {
            case 0: return 0.0;
            case 1: return -0.0;
            case 2: return rng() % 2 ? 1.0 : -1.0;
            case 3: return unit() * 0x1p-1060;  // subnormal
            case 4: return unit() * 0x1p1000;
            case 5: return std::ldexp(unit(), static_cast<int>(rng() % 80) - 60);
            case 6: return (static_cast<double>(static_cast<int64_t>(rng() % 70000) - 35000) + 0.5) / 32768.0;
            case 9: return std::numeric_limits<double>::quiet_NaN();
            case 10: return inf;
            case 11: return -inf;
            default: return unit();
        }
    }
};

// A buffer of n values between two runs of canary bytes.
template <class T>
class guarded {
public:
    static constexpr std::size_t GUARD = 64;
    static constexpr unsigned char CANARY = 0xA5;
    explicit guarded(std::size_t n) : n_(n), bytes_(n * sizeof(T) + 2 * GUARD + 64 + sizeof(T), CANARY) {
        // One value past a 64-byte boundary, so that wide loads and stores are never aligned by luck.
        const auto start = reinterpret_cast<uintptr_t>(bytes_.data()) + GUARD;
        offset_ = GUARD + (64 - start % 64) % 64 + sizeof(T);
    }
    T* data() { return reinterpret_cast<T*>(bytes_.data() + offset_); }
    bool canaries_intact() const {
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            const bool inside = i >= offset_ && i < offset_ + n_ * sizeof(T);
            if (!inside && bytes_[i] != CANARY) return false;
        }
        return true;
    }
    bool same_bytes(const guarded& other) const {
        return std::memcmp(bytes_.data() + offset_, other.bytes_.data() + other.offset_, n_ * sizeof(T)) == 0;
    }
    // Bit for bit, except that any two NaNs match: which of two NaN operands an addition passes on
    // depends on an operand order the compiler may swap in either twin, and every NaN becomes the
    // same PCM sample. Signed zeros and everything else must match exactly.
    bool same_values(const guarded& other) const {
        for (std::size_t i = 0; i < n_; ++i) {
            T a, b;
            std::memcpy(&a, bytes_.data() + offset_ + i * sizeof(T), sizeof(T));
            std::memcpy(&b, other.bytes_.data() + other.offset_ + i * sizeof(T), sizeof(T));
            if (std::memcmp(&a, &b, sizeof(T)) != 0 && !(std::isnan(a) && std::isnan(b))) return false;
        }
        return true;
    }

private:
    std::size_t n_;
    std::vector<unsigned char> bytes_;
    std::size_t offset_ = 0;
};

std::string where(const kernel_variant& v, uint64_t seed, int iteration) {
    return std::string("variant ") + v.name + ", --seed " + std::to_string(seed) + ", iteration " +
           std::to_string(iteration);
}

// ---- vector_window ----------------------------------------------------------------------------

// Every offset the filter bank produces, then ones it never does, half of them multiples of 64
// beyond the ring: the reference masks every index, a variant must too.
unsigned ring_offset_case(value_source& src, int it) {
    if (it % 32 < 16) return 64u * static_cast<unsigned>(it % 16);
    return static_cast<unsigned>(src.rng()) & (it % 2 ? ~63u : ~0u);
}

// The rings and outputs of one synthesis run by the reference (want) and by a variant (got),
// both from the same rings.
struct synthesis_runs {
    guarded<double> want_ring0{1024}, want_ring1{1024}, got_ring0{1024}, got_ring1{1024};
    guarded<double> want0, want1, got0, got1;  // 32 * n outputs per channel
    double* const want_rings[2] = {want_ring0.data(), want_ring1.data()};
    double* const got_rings[2] = {got_ring0.data(), got_ring1.data()};
    double* const want_out[2] = {want0.data(), want1.data()};
    double* const got_out[2] = {got0.data(), got1.data()};

    explicit synthesis_runs(int n)
        : want0(32 * static_cast<std::size_t>(n)), want1(32 * static_cast<std::size_t>(n)),
          got0(32 * static_cast<std::size_t>(n)), got1(32 * static_cast<std::size_t>(n)) {}
    void fill_rings(value_source& src, bool specials) {
        for (int i = 0; i < 1024; ++i) {
            want_ring0.data()[i] = got_ring0.data()[i] = src.any(specials);
            want_ring1.data()[i] = got_ring1.data()[i] = src.any(specials);
        }
    }
    // The outputs and rings the same, and no canary touched, theirs or those of the input x.
    ::testing::AssertionResult same(const guarded<double>& x) const {
        if (!got0.same_values(want0) || !got1.same_values(want1)) return ::testing::AssertionFailure() << "outputs";
        if (!got_ring0.same_values(want_ring0) || !got_ring1.same_values(want_ring1))
            return ::testing::AssertionFailure() << "rings";
        if (!got0.canaries_intact() || !got1.canaries_intact() || !got_ring0.canaries_intact() ||
            !got_ring1.canaries_intact() || !x.canaries_intact())
            return ::testing::AssertionFailure() << "canaries";
        return ::testing::AssertionSuccess();
    }
};

// Runs of slots of one or two channels: counts that fill groups of slots exactly or leave pairs
// and single slots over (the variants take six slots, then pairs, then one at a time), the
// channels' offsets equal or not (they differ after a stretch of mono frames), the slot rows
// interleaved by channel (Layer I and II) or one array per channel (Layer III).
TEST(Kernels, VectorWindowsMatchReference) {
    REQUIRE_FAST_VARIANTS();
    const int counts[] = {1, 2, 3, 4, 6, 7, 12, 17, 18};
    for (const kernel_variant* v : runnable_variants()) {
        value_source src(base_seed);
        for (int it = 0; it < 400; ++it) {
            const int n = counts[it % std::size(counts)];
            const int nch = 1 + it % 2;
            const bool interleaved = it % 3 != 0;
            const bool specials = it % 4 == 3;
            synthesis_runs r(n);
            guarded<double> x(static_cast<std::size_t>(2 * 32 * n));
            r.fill_rings(src, specials);
            for (int i = 0; i < 2 * 32 * n; ++i) x.data()[i] = src.any(specials);
            const double* const X[2] = {x.data(), x.data() + (interleaved ? 32 : 32 * n)};
            const int x_step = interleaved ? 64 : 32;
            const unsigned offset[2] = {ring_offset_case(src, it),
                                        it % 5 == 0 ? 0u : ring_offset_case(src, it / 5)};
            ref().vector_windows(X, x_step, n, nch, r.want_rings, offset, r.want_out);
            v->kernels.vector_windows(X, x_step, n, nch, r.got_rings, offset, r.got_out);
            const std::string what = "vector_windows, " + std::to_string(n) + " slots of " + std::to_string(nch) +
                                     " channels, offsets " + std::to_string(offset[0]) + " and " +
                                     std::to_string(offset[1]) + ", " + where(*v, base_seed, it);
            ASSERT_TRUE(r.same(x)) << what;
        }
    }
}

// The dct32s and window sums of the decoder's batches of rows: Layer I and II (slots by row, the
// channels interleaved), Layer III (18 rows per channel), mono, and counts that leave pairs and
// single slots or fewer rows than a register holds.
TEST(Kernels, RowSynthesisMatchesReference) {
    REQUIRE_FAST_VARIANTS();
    struct batch {
        int n, nch, channel_rows, row_step;
    };
    const batch batches[] = {{12, 2, 1, 2}, {12, 1, 0, 1}, {18, 2, 18, 1}, {18, 1, 0, 1}, {7, 2, 7, 1},
                             {9, 2, 1, 2},  {1, 1, 0, 1},  {1, 2, 1, 2},   {2, 1, 0, 1},  {3, 1, 0, 1}};
    for (const kernel_variant* v : runnable_variants()) {
        value_source src(base_seed);
        for (int it = 0; it < 200; ++it) {
            const batch& b = batches[it % std::size(batches)];
            const bool specials = it % 4 == 3;
            const auto rows = static_cast<std::size_t>(b.n * b.nch);
            guarded<double> x(32 * rows);
            for (std::size_t i = 0; i < 32 * rows; ++i) x.data()[i] = src.any(specials);
            synthesis_runs r(b.n);
            r.fill_rings(src, specials);
            const unsigned offset[2] = {ring_offset_case(src, it), ring_offset_case(src, it / 3)};
            const auto* rows_of_x = reinterpret_cast<const double(*)[32]>(x.data());
            ref().row_synthesis(rows_of_x, b.channel_rows, b.row_step, b.n, b.nch, r.want_rings, offset, r.want_out);
            v->kernels.row_synthesis(rows_of_x, b.channel_rows, b.row_step, b.n, b.nch, r.got_rings, offset,
                                     r.got_out);
            const std::string what = "row_synthesis, " + std::to_string(b.n) + " slots of " + std::to_string(b.nch) +
                                     " channels, offsets " + std::to_string(offset[0]) + " and " +
                                     std::to_string(offset[1]) + ", " + where(*v, base_seed, it);
            ASSERT_TRUE(r.same(x)) << what;
        }
    }
}

// ---- dct32_columns ----------------------------------------------------------------------------

TEST(Kernels, Dct32ColumnsMatchReference) {
    REQUIRE_FAST_VARIANTS();
    for (const kernel_variant* v : runnable_variants()) {
        value_source src(base_seed);
        for (int it = 0; it < 600; ++it) {
            const int n = it % 20;  // 0..19 columns: every split into register widths and tails
            const int stride = n + static_cast<int>(src.rng() % 3);
            guarded<double> x(static_cast<std::size_t>(32 * std::max(stride, 1)));
            const bool specials = it % 5 == 4;
            for (int i = 0; i < 32 * stride; ++i) x.data()[i] = src.any(specials);
            guarded<double> want(static_cast<std::size_t>(32 * n)), got(static_cast<std::size_t>(32 * n));
            ref().dct32_columns(x.data(), stride, n, reinterpret_cast<double(*)[32]>(want.data()));
            v->kernels.dct32_columns(x.data(), stride, n, reinterpret_cast<double(*)[32]>(got.data()));
            ASSERT_TRUE(got.same_values(want)) << "dct32_columns, n " << n << ", stride " << stride << ", "
                                              << where(*v, base_seed, it);
            ASSERT_TRUE(got.canaries_intact()) << "dct32_columns, n " << n << ", " << where(*v, base_seed, it);
        }
    }
}

TEST(Kernels, Dct32RowsMatchReference) {
    REQUIRE_FAST_VARIANTS();
    for (const kernel_variant* v : runnable_variants()) {
        value_source src(base_seed);
        for (int it = 0; it < 592; ++it) {
            const int n = it % 37;  // 0..36 blocks: up to a stereo granule, every split into register runs
            const auto size = static_cast<std::size_t>(32 * n);
            guarded<double> x(size), want(size), got(size);
            const bool specials = it % 5 == 4;
            for (std::size_t i = 0; i < size; ++i) x.data()[i] = src.any(specials);
            const auto* rows = reinterpret_cast<const double(*)[32]>(x.data());
            ref().dct32_rows(rows, n, reinterpret_cast<double(*)[32]>(want.data()));
            v->kernels.dct32_rows(rows, n, reinterpret_cast<double(*)[32]>(got.data()));
            ASSERT_TRUE(got.same_values(want)) << "dct32_rows, n " << n << ", " << where(*v, base_seed, it);
            ASSERT_TRUE(got.canaries_intact()) << "dct32_rows, n " << n << ", " << where(*v, base_seed, it);
        }
    }
}

// ---- pcm_samples ------------------------------------------------------------------------------

TEST(Kernels, PcmSamplesMatchReference) {
    REQUIRE_FAST_VARIANTS();
    // The rounding and saturation edges, in units of the output step.
    // The first `in_range` of them never saturate: calls made of those alone take the variants'
    // unsaturated path, at its rounding edges.
    const double steps[] = {0.0, 0.49, 0.5, 0.51, 1.5, 32766.5, 32767.0, 32767.49, 32767.5, 32768.0,
                            32768.49, 32768.5, 32769.0, 1e9, 1e300};
    constexpr std::size_t in_range = 8;
    for (const kernel_variant* v : runnable_variants()) {
        value_source src(base_seed);
        for (int it = 0; it < 600; ++it) {
            const int n = 32 * (1 + it % 18);
            const bool stereo = it % 2 == 0;
            guarded<double> ch0(static_cast<std::size_t>(n)), ch1(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                for (double* p : {ch0.data() + i, ch1.data() + i}) {
                    if (it % 3 == 0) {
                        const double step = steps[src.rng() % (it % 6 == 3 ? in_range : std::size(steps))];
                        *p = (src.rng() % 2 ? step : -step) / 32768.0;
                    } else {
                        *p = src.any(it % 3 == 2);
                    }
                }
            }
            const std::size_t out = static_cast<std::size_t>(stereo ? 2 * n : n);
            guarded<int16_t> want(out), got(out);
            const double* second = stereo ? ch1.data() : nullptr;
            const uint32_t want_clips = ref().pcm_samples(ch0.data(), second, n, want.data());
            const uint32_t got_clips = v->kernels.pcm_samples(ch0.data(), second, n, got.data());
            ASSERT_EQ(got_clips, want_clips) << "pcm_samples clips, " << where(*v, base_seed, it);
            ASSERT_TRUE(got.same_bytes(want)) << "pcm_samples, n " << n << (stereo ? " stereo, " : " mono, ")
                                              << where(*v, base_seed, it);
            ASSERT_TRUE(got.canaries_intact()) << "pcm_samples, " << where(*v, base_seed, it);
        }
    }
}

// ---- Layer III back end ----------------------------------------------------------------------


// Lines of one subband as the decoder sees them: all +0 (most high subbands), +0 with a -0, one
// short window all +0, or any value.
void subband_lines(value_source& src, double* x, bool specials) {
    const int kind = static_cast<int>(src.rng() % 4);
    for (int k = 0; k < 18; ++k) x[k] = kind == 3 || (kind == 2 && k % 3 != 1) ? src.any(specials) : 0.0;
    if (kind == 1) x[src.rng() % 18] = -0.0;
}

TEST(Kernels, AliasButterfliesMatchReference) {
    filter_state tables{};
    setup_tables(tables);
    for (const kernel_variant* v : runnable_variants()) {
        value_source src(base_seed);
        for (int it = 0; it < 2000; ++it) {
            const bool specials = it % 4 == 3;
            guarded<double> want(576), got(576), c(16);
            // A spectrum that is +0 from some line on, as in most granules; now and then -0 there.
            const int cut = static_cast<int>(src.rng() % 577);
            for (int i = 0; i < 576; ++i) want.data()[i] = i < cut ? src.any(specials) : 0.0;
            if (cut < 576 && it % 3 == 0) want.data()[cut + static_cast<int>(src.rng() % (576 - cut))] = -0.0;
            std::memcpy(got.data(), want.data(), 576 * sizeof(double));
            std::memcpy(c.data(), tables.alias_coefficients, 16 * sizeof(double));
            if (it % 5 == 4) {
                for (int i = 0; i < 16; ++i) c.data()[i] = src.any(true);
            }
            const int boundaries = it % 8 == 0 ? static_cast<int>(src.rng() % 32) : 31;
            alias_butterflies_ref(want.data(), boundaries, c.data());
            v->kernels.alias_butterflies(got.data(), boundaries, c.data());
            ASSERT_TRUE(got.same_values(want)) << "alias_butterflies, " << boundaries << " boundaries, cut " << cut
                                               << ", " << where(*v, base_seed, it);
            ASSERT_TRUE(got.canaries_intact()) << "alias_butterflies, " << where(*v, base_seed, it);
        }
    }
}

TEST(Kernels, HybridBankMatchesReference) {
    filter_state tables{};
    setup_tables(tables);
    // Block types of subbands 0-1 and 2-31: every window, mixed granules, and corrupt values the
    // kernels must mask to two bits.
    const uint32_t types[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 2}, {0, 1}, {0, 3}, {6, 6}, {4, 6}};
    for (const kernel_variant* v : runnable_variants()) {
        value_source src(base_seed);
        for (int it = 0; it < 400; ++it) {
            const bool specials = it % 4 == 3;
            const uint32_t* t = types[it % std::size(types)];
            guarded<double> windows(4 * 36), want_overlap(32 * 18), got_overlap(32 * 18), X(576);
            std::memcpy(windows.data(), tables.imdct_windows, sizeof tables.imdct_windows);
            if (it % 7 == 6) {
                for (int i = 0; i < 4 * 36; ++i) windows.data()[i] = src.any(specials);
            }
            for (int i = 0; i < 32 * 18; ++i) {
                const uint64_t r = src.rng() % 4;
                want_overlap.data()[i] = r == 0 ? 0.0 : r == 1 ? -0.0 : src.any(specials);
            }
            std::memcpy(got_overlap.data(), want_overlap.data(), 32 * 18 * sizeof(double));
            const auto* w = reinterpret_cast<const double(*)[36]>(windows.data());
            auto* want_ov = reinterpret_cast<double(*)[32]>(want_overlap.data());
            auto* got_ov = reinterpret_cast<double(*)[32]>(got_overlap.data());
            // Two granules in a row: the second meets the tails the first left.
            for (int granule = 0; granule < 2; ++granule) {
                const int top = static_cast<int>(src.rng() % 33);  // subbands from here on are all +0
                for (int sb = 0; sb < 32; ++sb) {
                    if (sb < top)
                        subband_lines(src, X.data() + 18 * sb, specials);
                    else
                        std::fill(X.data() + 18 * sb, X.data() + 18 * sb + 18, 0.0);
                }
                guarded<double> want(18 * 32), got(18 * 32);
                hybrid_bank_ref(X.data(), t[0], t[1], w, want_ov, reinterpret_cast<double(*)[32]>(want.data()));
                v->kernels.hybrid_bank(X.data(), t[0], t[1], w, got_ov, reinterpret_cast<double(*)[32]>(got.data()));
                const std::string what = "hybrid_bank, types " + std::to_string(t[0]) + "/" + std::to_string(t[1]) +
                                         ", granule " + std::to_string(granule) + ", " + where(*v, base_seed, it);
                ASSERT_TRUE(got.same_values(want)) << what;
                ASSERT_TRUE(got_overlap.same_values(want_overlap)) << "overlap, " << what;
                ASSERT_TRUE(got.canaries_intact() && got_overlap.canaries_intact() && X.canaries_intact() &&
                            windows.canaries_intact())
                    << what;
            }
        }
    }
}

// A granule that is +0 but for one line, at the edges of the groups of subbands the variants
// transform together, or at either end: the groups above it must take the silent shortcut and
// the one holding it the transform, even where the line is -0 or subnormal.
TEST(Kernels, HybridBankOneLineNotZero) {
    filter_state tables{};
    setup_tables(tables);
    const int lines[] = {0, 17, 18, 35, 36, 71, 72, 143, 144, 287, 288, 539, 557, 558, 575};
    const double values[] = {-0.0, 0x1p-1070, -1.0};
    for (const kernel_variant* v : runnable_variants()) {
        value_source src(base_seed);
        for (const int line : lines) {
            for (const double value : values) {
                for (const uint32_t type : {0u, 2u}) {
                    double X[576] = {};
                    X[line] = value;
                    double want_ov[18][32], got_ov[18][32], want[18][32], got[18][32];
                    for (auto& row : want_ov)
                        for (double& d : row) d = src.any(false);
                    std::memcpy(got_ov, want_ov, sizeof want_ov);
                    hybrid_bank_ref(X, type, type, tables.imdct_windows, want_ov, want);
                    v->kernels.hybrid_bank(X, type, type, tables.imdct_windows, got_ov, got);
                    EXPECT_EQ(std::memcmp(want, got, sizeof want), 0)
                        << "variant " << v->name << ", line " << line << ", value " << value << ", type " << type;
                    EXPECT_EQ(std::memcmp(want_ov, got_ov, sizeof want_ov), 0)
                        << "overlap, variant " << v->name << ", line " << line << ", value " << value;
                }
            }
        }
    }
}

// ---- whole streams ----------------------------------------------------------------------------

// What a host sees of a decode: the PCM, and per feed call the bytes consumed, the PCM bytes
// written, the status word and the statistics block.
struct decode_record {
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> calls;

    template <class T>
    void note(const T& value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        calls.insert(calls.end(), p, p + sizeof value);
    }
    bool operator==(const decode_record&) const = default;
};

// Decodes with the given stage routines, pushing the whole remainder or seeded pieces of up to
// 3000 bytes each call.
decode_record decode_with(const std::vector<uint8_t>& stream, const stage_kernels& kernels, bool pieces) {
    decode_record rec;
    MPEGin_Audio_stream* h = create_stream(nullptr, kernels);
    if (h == nullptr) return rec;
    auto stats = std::make_unique<decode_stats>();
    stream_init_record init{};
    init.stats = stats.get();
    h->control(h, 0, CTRL_INIT, &init, sizeof init);
    uint8_t buffer[4608];
    pcm_output_desc out{buffer, 0};
    h->control(h, 0, CTRL_SET_OUTPUT, &out, sizeof out);
    std::mt19937 rng(static_cast<uint32_t>(stream.size()));
    std::size_t pos = 0;
    for (;;) {
        const std::size_t left = stream.size() - pos;
        const std::size_t n = pieces ? std::min<std::size_t>(left, rng() % 3000) : left;
        out.count = sizeof buffer;
        const uint64_t used = h->feed(h, stream.data() + pos, static_cast<uint32_t>(n));
        rec.pcm.insert(rec.pcm.end(), buffer, buffer + out.count);
        rec.note(used);
        rec.note(out.count);
        rec.note(h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0));
        rec.note(*stats);
        pos += used;
        const bool ready = (h->control(h, 0, CTRL_GET_FLAGS, nullptr, 0) & STATUS_FRAME_READY) != 0;
        if (!ready && (pos >= stream.size() || (used == 0 && n == left))) break;
    }
    h->destroy(h);
    return rec;
}

// Spectra with every magnitude class (the table's range, beyond it, the most negative value),
// zero tails of every length, and gains of every kind: the bitstream's, those pow must give
// (huge or underflowing), infinite and NaN.
TEST(Kernels, RequantizeMatchesReference) {
    REQUIRE_FAST_VARIANTS();
    for (const kernel_variant* v : runnable_variants()) {
        std::mt19937_64 rng(base_seed);
        const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        for (int it = 0; it < 3000; ++it) {
            int32_t values[576];
            const int top = static_cast<int>(below(577));
            for (int k = 0; k < 576; ++k) {
                int32_t x = 0;
                switch (below(8)) {
                    case 0: x = static_cast<int32_t>(below(16413)) - 8206; break;
                    case 1: x = below(2) != 0 ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(rng()); break;
                    case 2: case 3: x = static_cast<int32_t>(below(31)) - 15; break;
                    default: x = static_cast<int32_t>(below(5)) - 2; break;
                }
                values[k] = k < top ? x : 0;
            }
            channel_scalefactors sf{};
            for (int32_t& l : sf.l) l = static_cast<int32_t>(below(16));
            for (auto& w : sf.s)
                for (int32_t& x : w) x = static_cast<int32_t>(below(16));
            granule_info gi{};
            gi.global_gain = it % 7 == 0 ? (below(2) != 0 ? 0xFFFFFFFFu : 256 + below(1000)) : below(256);
            gi.window_switching_flag = below(2);
            gi.block_type = gi.window_switching_flag != 0 ? below(4) : 0;
            gi.mixed_block_flag = below(2);
            for (uint32_t& g : gi.subblock_gain) g = it % 11 == 0 ? below(600) : below(8);
            gi.preflag = below(2);
            gi.scalefac_scale = it % 13 == 0 ? below(6) : below(2);
            if (it % 5 == 0) sf.l[below(22)] = 1 << 20;          // a gain of 0: NaN beside an infinite one
            if (it % 5 == 1) sf.s[below(3)][below(13)] = -(1 << 20);  // an infinite gain
            frame_header h{};
            h.ID = static_cast<int32_t>(below(2));
            h.sampling_frequency = static_cast<int32_t>(below(3));
            guarded<double> want(576), got(576);
            requantize_ref(values, want.data(), sf, gi, h);
            v->kernels.requantize(values, got.data(), sf, gi, h);
            ASSERT_TRUE(got.same_bytes(want)) << "requantize, top " << top << ", " << where(*v, base_seed, it);
            ASSERT_TRUE(got.canaries_intact()) << "requantize, " << where(*v, base_seed, it);
        }
    }
}

// Copies of a stream with seeded damage: bytes flipped, runs dropped or repeated, a cut end.
std::vector<uint8_t> damaged(const std::vector<uint8_t>& stream, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> d = stream;
    for (int k = 0; k < 8 && !d.empty(); ++k) {
        const std::size_t at = rng() % d.size();
        const std::size_t run = std::min<std::size_t>(d.size() - at, 1 + rng() % 400);
        const auto first = d.begin() + static_cast<std::ptrdiff_t>(at);
        switch (rng() % 4) {
            case 0: d[at] = static_cast<uint8_t>(rng()); break;
            case 1: d.erase(first, first + static_cast<std::ptrdiff_t>(run)); break;
            case 2: d.insert(first, first, first + static_cast<std::ptrdiff_t>(run)); break;
            default: for (std::size_t i = at; i < at + run; ++i) d[i] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
    }
    d.resize(d.size() - rng() % std::min<std::size_t>(d.size() + 1, 2000));
    return d;
}

// The whole decoder's output, statistics included, with each variant this CPU runs forced into
// the handle against the plain variant: the conformance streams, the sample and damaged copies
// of both, pushed whole and in pieces.
TEST(Kernels, StreamsDecodeIdenticallyWithEveryVariant) {
    REQUIRE_FAST_VARIANTS();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    inputs.emplace_back("sample", test::read_file(std::string(MPA_SOURCE_DIR) + "/samples/sample.mp3"));
    ASSERT_FALSE(inputs[0].second.empty());
    if (test::vectors_available()) {
        for (const std::string& name : test::vector_streams())
            inputs.emplace_back(name, test::read_file(test::vectors_dir() + "/" + name + ".bit"));
    }
    for (std::size_t i = 0, n = inputs.size(); i < n; ++i) {
        for (uint32_t seed = 1; seed <= 2; ++seed)
            inputs.emplace_back(inputs[i].first + " damaged " + std::to_string(seed), damaged(inputs[i].second, seed));
    }
    for (const auto& [name, stream] : inputs) {
        for (const bool pieces : {false, true}) {
            const decode_record want = decode_with(stream, ref(), pieces);
            ASSERT_FALSE(want.calls.empty()) << name;
            for (const kernel_variant* v : runnable_variants()) {
                const decode_record got = decode_with(stream, v->kernels, pieces);
                EXPECT_EQ(got.pcm.size(), want.pcm.size()) << name << ", variant " << v->name;
                EXPECT_TRUE(got == want) << name << ", variant " << v->name << (pieces ? ", in pieces" : ", whole");
            }
        }
    }
}

TEST(Kernels, SelectionFollowsFeatures) {
    const stage_kernels* portable = &kernel_variants[0].kernels;
    for (int i = 0; i < kernel_variant_count; ++i)
        if (kernel_variants[i].needs == 0) portable = &kernel_variants[i].kernels;
    EXPECT_EQ(&select_kernels(0), portable) << "no features: the last portable variant";
    EXPECT_EQ(&select_kernels(~0u), &kernel_variants[kernel_variant_count - 1].kernels) << "the fastest built";
}

// ---- --bench ----------------------------------------------------------------------------------

// The best of several runs of about 50 ms: other load on the machine only ever adds time.
template <class F>
double ns_per_call(F&& f) {
    int calls = 1000;
    double best = 1e300;
    for (int run = 0; run < 7;) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < 0.05) {
            calls *= 2;
            continue;
        }
        best = std::min(best, s * 1e9 / calls);
        ++run;
    }
    return best;
}

void run_bench() {
    value_source src(base_seed);
    std::vector<double> ring(1024), x(32 * 18), ch0(576), ch1(576);
    for (double& d : ring) d = src.unit();
    for (double& d : x) d = src.unit();
    for (double& d : ch0) d = src.unit();
    for (double& d : ch1) d = src.unit();
    std::vector<double> ring2(ring);
    // The decoder's batches of two channels: 24 rows in Layer I and II, 36 in Layer III.
    std::vector<double> x36(32 * 36);
    for (double& d : x36) d = src.unit();
    double X36[36][32];
    double out[18][32], out2[18][32];
    double X[18][32] = {};
    int16_t pcm[1152];
    // The alias butterflies are rotations: run over and over, the lines stay of the same size.
    std::vector<double> lines(576), zeros(576, 0.0);
    for (double& d : lines) d = src.unit();
    auto tables = std::make_unique<filter_state>();
    setup_tables(*tables);
    // The rings where a handle has them, from a 64-byte boundary on.
    std::copy(ring.begin(), ring.end(), channel_ring(*tables, 0));
    std::copy(ring2.begin(), ring2.end(), channel_ring(*tables, 1));
    double hybrid[18][32];
    // A long granule as a 128 kbit/s stream has it: small values up to line 400, +0 above.
    int32_t quantized[576] = {};
    for (int k = 0; k < 400; ++k) quantized[k] = static_cast<int32_t>(src.rng() % 31) - 15;
    channel_scalefactors sf{};
    for (int32_t& l : sf.l) l = static_cast<int32_t>(src.rng() % 16);
    granule_info gi{};
    gi.global_gain = 150;
    frame_header h{};
    h.ID = 1;
    const unsigned features = detect_cpu_features();
    for (int i = 0; i < kernel_variant_count; ++i) {
        const kernel_variant& v = kernel_variants[i];
        if ((v.needs & ~features) != 0) continue;
        // 18 slots of a Layer III granule, per slot; the offsets move on as in decoding.
        unsigned offset[2] = {0, 0};
        double* const rings[2] = {channel_ring(*tables, 0), channel_ring(*tables, 1)};
        double* const outs[2] = {out[0], out2[0]};
        const double* const Xs[2] = {X[0], X[0]};
        const double ws = ns_per_call([&] {
            v.kernels.vector_windows(Xs, 32, 18, 1, rings, offset, outs);
            offset[0] = offset[1] = (offset[0] + 64) & 1023;
        }) / 18;
        const double ws2 = ns_per_call([&] {
            v.kernels.vector_windows(Xs, 32, 18, 2, rings, offset, outs);
            offset[0] = offset[1] = (offset[0] + 64) & 1023;
        }) / 18;
        const double d18 = ns_per_call([&] { v.kernels.dct32_columns(x.data(), 18, 18, X); });
        const auto* rows = reinterpret_cast<const double(*)[32]>(x.data());
        const double r18 = ns_per_call([&] { v.kernels.dct32_rows(rows, 18, X); });
        const auto* rows36 = reinterpret_cast<const double(*)[32]>(x36.data());
        const double r24 = ns_per_call([&] { v.kernels.dct32_rows(rows36, 24, X36); });
        const double r36 = ns_per_call([&] { v.kernels.dct32_rows(rows36, 36, X36); });
        const double p = ns_per_call([&] { v.kernels.pcm_samples(ch0.data(), ch1.data(), 576, pcm); });
        const double a = ns_per_call([&] { v.kernels.alias_butterflies(lines.data(), 31, tables->alias_coefficients); });
        const double hb = ns_per_call([&] {
            v.kernels.hybrid_bank(lines.data(), 0, 0, tables->imdct_windows, tables->overlap_buffer[0], hybrid);
        });
        const double hz = ns_per_call([&] {
            v.kernels.hybrid_bank(zeros.data(), 0, 0, tables->imdct_windows, tables->overlap_buffer[0], hybrid);
        });
        std::printf("%-7s vector_windows per slot %6.1f ns (two channels %6.1f)  dct32_columns x18 %7.1f ns  dct32_rows x18 %7.1f ns  pcm_samples 2x576 %7.1f ns\n",
                    v.name, ws, ws2, d18, r18, p);
        std::printf("%-7s dct32_rows x24 %7.1f ns  x36 %7.1f ns\n", v.name, r24, r36);
        // The decoder's batches through dct32s and window sums: 12 slots of two channels by slot
        // (Layer I and II), 18 of two channels by channel (Layer III).
        const double s12 = ns_per_call([&] {
            v.kernels.row_synthesis(rows36, 1, 2, 12, 2, rings, offset, outs);
            offset[0] = offset[1] = (offset[0] + 64) & 1023;
        });
        const double s18 = ns_per_call([&] {
            v.kernels.row_synthesis(rows36, 18, 1, 18, 2, rings, offset, outs);
            offset[0] = offset[1] = (offset[0] + 64) & 1023;
        });
        std::printf("%-7s row_synthesis 12 slots x2 %7.1f ns  18 slots x2 %7.1f ns\n", v.name, s12, s18);
        const double hs = ns_per_call([&] {
            v.kernels.hybrid_bank(lines.data(), 2, 2, tables->imdct_windows, tables->overlap_buffer[0], hybrid);
        });
        std::printf("%-7s alias_butterflies x31 %6.1f ns  hybrid_bank %7.1f ns (all +0 %7.1f ns, short blocks %7.1f ns)\n",
                    v.name, a, hb, hz, hs);
        const double rq = ns_per_call([&] { v.kernels.requantize(quantized, lines.data(), sf, gi, h); });
        std::printf("%-7s requantize, long granule, 400 lines of |v| < 16  %6.1f ns\n", v.name, rq);
        // The same with a few escaped values low down, as most granules of such a stream have.
        int32_t escaped[576];
        std::memcpy(escaped, quantized, sizeof escaped);
        for (int k = 2; k < 40; k += 9) escaped[k] = 300 + 40 * k;
        const double re = ns_per_call([&] { v.kernels.requantize(escaped, lines.data(), sf, gi, h); });
        std::printf("%-7s requantize, the same with 5 values above 255     %6.1f ns\n", v.name, re);
        const int32_t silent[576] = {};
        const double rz = ns_per_call([&] { v.kernels.requantize(silent, lines.data(), sf, gi, h); });
        std::printf("%-7s requantize, long granule of 0 values              %6.1f ns\n", v.name, rz);
    }
}

}  // namespace
}  // namespace mpa

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed" && i + 1 < argc) {
            mpa::base_seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--bench") {
            mpa::bench = true;
        } else {
            std::fprintf(stderr, "usage: %s [gtest options] [--seed N] [--bench]\n", argv[0]);
            return 2;
        }
    }
    if (mpa::bench) {
        mpa::run_bench();
        return 0;
    }
    return RUN_ALL_TESTS();
}
