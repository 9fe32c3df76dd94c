// Precise geometry through the interpreter: a kit program projects a vertex
// to a half pixel and moves the SXY2 word through registers, RAM, the
// scratchpad and SWC2; the shadow follows it to all three places. A low
// half rewritten by SH leaves only the geometry-correction cache to answer.
// A textured triangle whose vertex words the program stored with SWC2 is
// drawn perspective-correct when GP0 knows where its words came from.
#include "gpu/gpu.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/gte/pgxp.h"
#include "tools/guest_run/guest_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t kWordA = 0x80100100u, kWordC = 0x80100104u, kWordD = 0x80100108u, kScratch = 0x1F800010u;
constexpr uint32_t kSxy = 170u | 125u << 16;
constexpr uint32_t kPacket = 0x80100200u;

// The textured-triangle packet the program built, fed to GP0 word by word
// as the DMA walker does, each word attributed to `shift` words later.
void feed_packet(uint32_t shift) {
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
    for (uint32_t i = 0; i < 7; i++) {
        gpu_set_gp0_source(kPacket + 4 * (i + shift));
        gpu_write_gp0(guest_run::read_word(kPacket + 4 * i));
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
}

guest_run::Result run_program(bool geometry_correction) {
    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/pgxp_track.exe";
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.vblanks = 1;
    options.geometry_correction = geometry_correction;
    guest_run::Result result;
    std::string error;
    EXPECT_TRUE(guest_run::run(options, &result, &error)) << error;
    EXPECT_FALSE(result.unsupported) << result.unsupported_reason;
    EXPECT_EQ(guest_run::read_word(0x80100000u), 0x96A7C0DEu) << "the program did not finish";
    return result;
}

uint64_t swc2_copies() {
    uint64_t stats[10];
    pgxp_get_stats(stats);
    return stats[9];
}

TEST(PgxpTrack, TheShadowFollowsTheWordThroughTheInterpreter) {
    gte_precision_tracking_set(1);
    const uint64_t copies = swc2_copies();
    run_program(false);
    EXPECT_EQ(swc2_copies(), copies + 4) << "one SWC2 of SXY2, three of the packet's vertices";
    for (uint32_t address : {kWordA, kScratch, kWordC}) {
        ASSERT_EQ(guest_run::read_word(address), kSxy) << std::hex << address;
        int32_t x = 0, y = 0;
        int16_t z = 0;
        EXPECT_EQ(pgxp_get_precise_vertex(address, kSxy, 170, 125, &x, &y, &z), 2) << std::hex << address;
        EXPECT_EQ(x, (170 << 16) | 0x8000) << std::hex << address;
        EXPECT_EQ(y, (125 << 16) | 0x8000) << std::hex << address;
        EXPECT_EQ(z, 512) << std::hex << address;
    }
    int32_t x, y;
    int16_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(kWordD, kSxy, 170, 125, &x, &y, &z), 0) << "SH dropped X; no cache";

    // The packet's vertices carry their depths: drawn perspective-correct.
    gpu_texture_correction_set(1);
    const int32_t hits = gpu_texture_correction_hits();
    feed_packet(0);
    EXPECT_EQ(gpu_texture_correction_hits(), hits + 1) << "perspective-correct";
    feed_packet(1);
    EXPECT_EQ(gpu_texture_correction_hits(), hits + 1) << "attributed one word off: no depths";
    gpu_texture_correction_set(0);

    run_program(true);
    EXPECT_EQ(pgxp_get_precise_vertex(kWordD, kSxy, 170, 125, &x, &y, &z), 1) << "the cache answers";
    EXPECT_EQ(x, (170 << 16) | 0x8000);
    EXPECT_EQ(z, 0);
    gte_geometry_correction_set(0);
    gte_precision_tracking_set(0);
}

} // namespace
