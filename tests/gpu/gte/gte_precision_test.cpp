// What the runtime adds around the GTE's arithmetic: the widescreen
// projection of RTPS, the geometry-correction cache and its timelines, the
// replay sandbox and speculative sections, and the precise NCLIP sign.
#include "gpu/gpu.h"
#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "gpu/widescreen/widescreen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Indices of the data registers these tests use; SXY0–SXY2 sit at 12–14 and MAC0 at 24.
enum Data { VXY0 = 0, VZ0 = 1, VXY1 = 2, VZ1 = 3, VXY2 = 4, VZ2 = 5, SXY0 = 12, SXY1 = 13, SXY2 = 14, MAC0 = 24 };
enum Ctrl { RT11RT12 = 0, RT22RT23 = 2, RT33 = 4, OFX = 24, OFY = 25, H = 26 };
// RTPS and RTPT carry bit 19 (0x80000); NCLIP is the bare function number.
constexpr uint32_t RTPS = 0x80001, NCLIP = 0x06, RTPT = 0x80030;

// Packs two signed 16-bit values with X in the low halfword, for example xy(-1, 2) = 0x0002FFFF.
uint32_t xy(int32_t x, int32_t y) {
    return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16;
}

// Identity rotation, no translation, H equal to the vertex depth so that
// n = 0x10000 and the screen X is OFX + IR1 before any widescreen factor.
struct Projector {
    CPUState cpu{};
    // OFX and OFY are 16.16 offsets. The default 160 << 16 with OFY 120 << 16 puts the origin at
    // screen (160, 120); passing 0x4000 gives a quarter-pixel OFX instead.
    explicit Projector(int32_t ofx16 = 160 << 16) {
        gte_write_ctrl(&cpu, RT11RT12, 0x1000);
        gte_write_ctrl(&cpu, RT22RT23, 0x1000);
        gte_write_ctrl(&cpu, RT33, 0x1000);
        gte_write_ctrl(&cpu, OFX, uint32_t(ofx16));
        gte_write_ctrl(&cpu, OFY, 120u << 16);
    }
    // SXY2 of one vertex at (x, y, z).
    uint32_t rtps(int32_t x, int32_t y, int32_t z) {
        // H is set to the vertex depth on every call, so the projection factor stays 0x10000
        // whatever z is used.
        gte_write_ctrl(&cpu, H, uint32_t(z));
        gte_write_data(&cpu, VXY0, xy(x, y));
        gte_write_data(&cpu, VZ0, uint32_t(z));
        gte_execute(&cpu, RTPS);
        return gte_read_data(&cpu, SXY2);
    }
    // The low halfword of SXY2, sign-extended, is the screen X.
    int32_t sx(int32_t x, int32_t z) { return int16_t(rtps(x, 0, z)); }
};

struct SzStats {
    uint32_t min, max, count, far;
};
// Reading the statistics also resets them, as the second read in SuppressKeepsFarGeometryAt43
// shows.
SzStats sz_stats() {
    SzStats s;
    gte_ws_get_sz_stats(&s.min, &s.max, &s.count, &s.far);
    return s;
}

// 16:9 in GTE X-scaling mode with gameplay forced on, so nothing is
// presented at 4:3.
class GtePrecisionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gpu_init();
        // The last argument is the gameplay flag described above. Later, a test setting full 2D to
        // 0 falls back to 4:3.
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gte_set_display_aspect(16, 9);
        // Discards whatever statistics earlier tests left behind, because the read resets them.
        sz_stats();
    }
    // Restores every global the tests change. The loop closes any replay sandbox still open,
    // because the end call returns nonzero only while one was open.
    void TearDown() override {
        gte_set_display_aspect(4, 3);
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(0, 0, 0);
        gte_ws_configure_dome_sites(nullptr, 0);
        gte_dome_probe(0, 4000);
        gte_geometry_correction_set(0);
        gpu_ws_set_precise_nclip(0);
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        while (gte_replay_side_effects_end()) {
        }
    }
};

// The display factor is 4:3 divided by the aspect. 16:9 gives 12/16 = 3/4, and 21:9 gives 36/63 =
// 4/7. 4:3, a zero height and a negative height all give 1/1.
TEST(GtePrecisionSetters, AspectDomeSitesAndDumps) {
    const struct {
        int w, h;
        int32_t num, den;
    } aspects[] = {{16, 9, 3, 4}, {4, 3, 1, 1}, {0, 9, 1, 1}, {21, 9, 4, 7}, {16, -9, 1, 1}};
    for (const auto& a : aspects) {
        gte_set_display_aspect(a.w, a.h);
        int32_t num = 0, den = 0;
        gte_get_display_aspect(&num, &den);
        EXPECT_EQ(num, a.num) << a.w << ":" << a.h;
        EXPECT_EQ(den, a.den) << a.w << ":" << a.h;
    }
    gte_set_display_aspect(4, 3);

    const struct {
        int w, h;
        int32_t num, den;
    } domes[] = {{16, 9, 48, 36}, {4, 3, 1, 1}, {3, 4, 1, 1}};
    for (const auto& d : domes) {
        gte_ws_set_dome_expand(1, d.w, d.h);
        int32_t num = 0, den = 0;
        gte_ws_get_dome_expand(&num, &den);
        EXPECT_EQ(num, d.num) << d.w << ":" << d.h;
        EXPECT_EQ(den, d.den) << d.w << ":" << d.h;
    }
    gte_ws_set_dome_expand(0, 0, 0);

    std::vector<uint32_t> sites(40);
    for (size_t i = 0; i < sites.size(); i++)
        sites[i] = 0xE0000000u | uint32_t(0x80010000 + 4 * i);
    // Forty sites are offered but only 32 are kept, each with bits 29–31 cleared, so the last one
    // is 0x8001007C with those bits cleared, i.e. 0x0001007C. A negative count empties the list.
    gte_ws_configure_dome_sites(sites.data(), 40);
    uint32_t got[40];
    ASSERT_EQ(gte_ws_dome_sites(got, 40), 32);
    EXPECT_EQ(got[0], 0x00010000u) << "bits 29-31 cleared";
    EXPECT_EQ(got[31], 0x0001007Cu);
    gte_ws_configure_dome_sites(sites.data(), -1);
    EXPECT_EQ(gte_ws_dome_sites(got, 40), 0);

    // The return is the setting as stored: any nonzero value becomes 1.
    EXPECT_EQ(gte_ws_set_suppress(5), 1);
    EXPECT_EQ(gte_ws_set_suppress(0), 0);

    // With a null buffer or a capacity of 0 nothing is written. With capacity 4 and nothing to
    // dump, exactly one terminating zero is written and the length returned is 0.
    char text[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(gte_rtp_ring_dump_json(nullptr, 4, 10), 0);
    EXPECT_EQ(gte_latch_dump_json(text, 0, 10), 0);
    EXPECT_EQ(text[0], 'x') << "capacity 0 writes nothing";
    EXPECT_EQ(gte_intpl_ring_dump_json(text, 4, 10), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x') << "one zero byte only";
    text[0] = 'x';
    EXPECT_EQ(gte_fstat_dump_json(text, 4), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(gte_get_exec_count() + gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
}

// At 16:9 the factor is 3/4, so at depth 256 a screen X is 160 + 3·IR1/4. For example, IR1 = -4
// gives 157 and IR1 = 160 gives 280.
TEST_F(GtePrecisionTest, RtpsSquashesNearGeometryInGameplay) {
    Projector p;
    for (int32_t ir1 : {-160, -4, 0, 4, 160})
        EXPECT_EQ(p.sx(ir1, 256), 160 + 3 * ir1 / 4) << "IR1 " << ir1;
    EXPECT_EQ(sz_stats().count, 0u) << "suppress off: no statistics";

    gpu_ws_set_full_2d(0); // no gameplay signal: the frame falls back to 4:3
    for (int32_t ir1 : {-160, 4, 160})
        EXPECT_EQ(p.sx(ir1, 256), 160 + ir1) << "4:3 fallback, IR1 " << ir1;
}

// With suppress on and the far threshold at 900, SZ3 900 counts as far and stays at 4:3: 160 + 100
// = 260. SZ3 899 is squashed: 160 + 75 = 235. The statistics then hold min 899, max 900, two
// vertices and one far.
TEST_F(GtePrecisionTest, SuppressKeepsFarGeometryAt43) {
    gte_ws_set_suppress(1);
    Projector p;
    EXPECT_EQ(p.sx(100, 900), 260) << "SZ3 900 is far";
    EXPECT_EQ(p.sx(100, 899), 235) << "SZ3 899 is squashed";
    const SzStats s = sz_stats();
    EXPECT_EQ(s.min, 899u);
    EXPECT_EQ(s.max, 900u);
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.far, 1u);
    const SzStats again = sz_stats();
    EXPECT_EQ(again.min + again.max + again.count + again.far, 0u) << "read and reset";
}

// With the dome expansion at 48/36 and the probe set to 800, depth 256 gives plain 160 + 90 = 250.
// Far depths are widened instead: 160 + 90·48/36 = 280 at 1000, and 160 + 40 = 200 at 2000. Both
// far vertices land in one probe entry with key 0, count 2 and max SZ 2000.
TEST_F(GtePrecisionTest, DomeSiteWidensFarGeometryAndTheProbeKeepsOneEntry) {
    const uint32_t site = 0x1FFFFFF8u;
    gte_ws_configure_dome_sites(&site, 1);
    gte_ws_set_dome_expand(1, 16, 9);
    gte_dome_probe(1, 800);
    Projector p;
    EXPECT_EQ(p.sx(90, 256), 250) << "near: neither squashed nor widened";
    EXPECT_EQ(p.sx(90, 1000), 160 + 90 * 48 / 36) << "far: widened";
    EXPECT_EQ(p.sx(30, 2000), 160 + 30 * 48 / 36);
    EXPECT_EQ(sz_stats().far, 2u);
    uint32_t keys[48], counts[48], max_sz[48];
    ASSERT_EQ(gte_dome_probe_dump(keys, counts, max_sz, 48), 1);
    EXPECT_EQ(keys[0], 0u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(max_sz[0], 2000u);
    EXPECT_EQ(gte_dome_probe_dump(keys, counts, max_sz, 0), 0);

    // A replay computes the same words and leaves no trace.
    uint64_t stats_before[10], stats_after[10];
    // Slot 8 of the PGXP statistics is the counter compared below for SXY pushes.
    pgxp_get_stats(stats_before);
    gte_geometry_correction_set(1);
    // Inside the sandbox the projected words match those outside. The SZ statistics, the probe
    // count, the push counter and the geometry cache must all stay unchanged.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(p.sx(90, 1000), 160 + 90 * 48 / 36);
    EXPECT_EQ(p.sx(90, 256), 250);
    const uint32_t replayed = p.rtps(7, 3, 256);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0) << "sandboxes do not nest";
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_replay_side_effects_end(), 0) << "the first end closed it";
    const SzStats s = sz_stats();
    EXPECT_EQ(s.count + s.far, 0u);
    gte_dome_probe_dump(keys, counts, max_sz, 48);
    EXPECT_EQ(counts[0], 2u);
    pgxp_get_stats(stats_after);
    EXPECT_EQ(stats_after[8], stats_before[8]) << "no SXY push";
    EXPECT_EQ(gte_geometry_correction_lookup(replayed, nullptr, nullptr), 0) << "nothing recorded";
}

// At 4:3 with OFX = 0x4000, a hit returns the full 16.16 position, (1022 << 16) + 0x4000 for X and
// 120 << 16 for Y. X 1023 and X -1024 are looked up but were never recorded. X 1024 falls outside
// the grid and is not counted, so there are four lookups: two hits and two unrecorded.
TEST_F(GtePrecisionTest, GeometryCacheRecordsInsideTheUnsaturatedRange) {
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
    gte_set_display_aspect(4, 3);
    Projector p(0x4000); // OFX a quarter pixel
    const uint32_t at_1022 = p.rtps(1022, 0, 256);
    const uint32_t at_1023 = p.rtps(1023, 0, 256);
    const uint32_t at_minus_1023 = p.rtps(-1023, 5, 256);
    int32_t x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_lookup(at_1022, &x, &y), 1);
    EXPECT_EQ(x, (1022 << 16) + 0x4000);
    EXPECT_EQ(y, 120 << 16);
    EXPECT_EQ(gte_geometry_correction_lookup(at_minus_1023, nullptr, nullptr), 1);
    EXPECT_EQ(gte_geometry_correction_lookup(at_1023, &x, &y), 0) << "1023 is never recorded";
    EXPECT_EQ(gte_geometry_correction_lookup(xy(-1024, 0), &x, &y), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(1024, 0), &x, &y), 0) << "outside the grid";
    uint32_t lookups, hits, unrecorded, ambiguous;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    EXPECT_EQ(lookups, 4u) << "1024 is not counted";
    EXPECT_EQ(hits, 2u);
    EXPECT_EQ(unrecorded, 2u);
    EXPECT_EQ(ambiguous, 0u);
    EXPECT_EQ(gte_geometry_correction_hits(), 2u);
    // All-null outputs are accepted.
    gte_geometry_correction_stats(nullptr, nullptr, nullptr, nullptr);
}

// Projecting the same position twice keeps the cell answerable. A quarter-pixel and a half-pixel
// position that round to the same word make the cell ambiguous, and it stays so until the
// generation changes.
TEST_F(GtePrecisionTest, TwoSubPixelPositionsOnOneCellAreAmbiguousUntilTheNextGeneration) {
    gte_geometry_correction_set(1);
    gte_set_display_aspect(4, 3);
    Projector quarter(0x4000), half(0x8000);
    const uint32_t word = quarter.rtps(10, 10, 256);
    quarter.rtps(10, 10, 256);
    EXPECT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 1) << "the same position twice";
    ASSERT_EQ(half.rtps(10, 10, 256), word);
    EXPECT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 0);
    uint32_t ambiguous = 0;
    gte_geometry_correction_stats(nullptr, nullptr, nullptr, &ambiguous);
    EXPECT_EQ(ambiguous, 1u);
    gte_precision_timeline_invalidate();
    half.rtps(10, 10, 256);
    int32_t x = 0;
    EXPECT_EQ(gte_geometry_correction_lookup(word, &x, nullptr), 1) << "a new generation starts clean";
    EXPECT_EQ(x, (10 << 16) + 0x8000);
}

TEST_F(GtePrecisionTest, EveryTimelineChangeRetiresEveryCell) {
    gte_set_display_aspect(4, 3);
    Projector p(0x4000);
    // A blank record for the savestate path; only the effect on the cache is checked.
    CPUState loaded{};
    const struct {
        const char* what;
        void (*retire)(CPUState*);
    } changes[] = {
        {"switching on again", [](CPUState*) { gte_geometry_correction_set(1); }},
        {"a savestate load", [](CPUState* c) { gte_canonicalize_cpu_state(c); }},
        {"a timeline invalidation", [](CPUState*) { gte_precision_timeline_invalidate(); }},
    };
    // Each change must retire a cell that answered just before it. The loop turns correction back
    // on every round, because the first change is itself that call.
    for (const auto& change : changes) {
        gte_geometry_correction_set(1);
        const uint32_t word = p.rtps(20, 20, 256);
        ASSERT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 1) << change.what;
        change.retire(&loaded);
        EXPECT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 0) << change.what;
    }
    // While off, lookups answer nothing. A cell recorded before switching off stays retired after
    // switching on again.
    gte_geometry_correction_set(1);
    const uint32_t word = p.rtps(20, 20, 256);
    gte_geometry_correction_set(0);
    EXPECT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 0) << "off answers nothing";
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 0) << "switching off retired it";
}

// Within a speculative section, lookups and load_word answer 0 but keep the cells. An invalidation
// made inside nested sections waits for the outermost end and is applied once, so a fresh
// projection afterwards is recorded normally.
TEST_F(GtePrecisionTest, SpeculativeSectionsDeferInvalidationToTheOutermostEnd) {
    gte_geometry_correction_set(1);
    gte_set_display_aspect(4, 3);
    Projector p(0x4000);
    const uint32_t word = p.rtps(30, 30, 256);

    gte_precision_speculative_begin();
    EXPECT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 0) << "inside: no answers";
    EXPECT_EQ(gte_precision_load_word(0x1000, word, nullptr, nullptr, nullptr), 0);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 1) << "a section without invalidation";

    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    gte_precision_timeline_invalidate();
    gte_precision_speculative_end();
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(word, nullptr, nullptr), 0) << "applied at the outermost end";
    const uint32_t again = p.rtps(30, 30, 256);
    EXPECT_EQ(gte_geometry_correction_lookup(again, nullptr, nullptr), 1) << "advanced once, not twice";
    gte_precision_speculative_end(); // unbalanced: ignored
}

// The native words (0,0), (10,0), (20,0) are collinear, so MAC0 is 0. The 16.16 shadows are (0.5,
// 0.5), (10, 0.75) and (20.5, 0.5). Their NCLIP sum is 0.375 + 5 + 10.25 - 0.25 - 5 - 15.375 = -5,
// so the precise sign is negative.
TEST_F(GtePrecisionTest, PreciseNclipSignFromTheShadows) {
    gpu_ws_set_precise_nclip(1);
    ASSERT_TRUE(gpu_ws_precise_nclip_enabled());
    CPUState cpu{};
    const uint32_t words[3] = {xy(0, 0), xy(10, 0), xy(20, 0)};
    const int32_t xs[3] = {0x8000, 10 << 16, (20 << 16) | 0x8000}, ys[3] = {0x8000, 0xC000, 0x8000};
    // The last argument marks each slot valid except `stale_slot`; passing -1 leaves all three
    // valid.
    auto seed = [&](int stale_slot) {
        for (uint32_t k = 0; k < 3; k++) {
            gte_write_data(&cpu, SXY0 + k, words[k]);
            pgxp_test_seed_gte_sxy(k, words[k], xs[k], ys[k], 0, int(k) != stale_slot);
        }
    };
    // The counters are cumulative, so only differences from this first reading are checked.
    uint64_t hits0, fallbacks0, disagreements0;
    gte_nclip_precise_stats(&hits0, &fallbacks0, &disagreements0);
    seed(-1);
    gte_execute(&cpu, NCLIP);
    EXPECT_EQ(gte_read_data(&cpu, MAC0), 0u) << "MAC0 stays native";
    EXPECT_EQ(gte_nclip_precise_bltz(0), 1) << "the precise triangle turns the other way";
    // A value other than the native MAC0 0 is tested by its own sign.
    EXPECT_EQ(gte_nclip_precise_bltz(uint32_t(-5)), 1);
    EXPECT_EQ(gte_nclip_precise_bltz(5), 0) << "another value is tested as it is";
    uint64_t hits, fallbacks, disagreements;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(hits - hits0, 1u);
    EXPECT_EQ(disagreements - disagreements0, 1u);
    EXPECT_EQ(fallbacks - fallbacks0, 0u);

    // With slot 1 stale the precise sign is not used: the fallback is counted, and MAC0 0 is not
    // below zero.
    seed(1);
    gte_execute(&cpu, NCLIP);
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    EXPECT_EQ(fallbacks - fallbacks0, 1u);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 0);
    gte_nclip_precise_stats(nullptr, nullptr, nullptr);
}

} // namespace
