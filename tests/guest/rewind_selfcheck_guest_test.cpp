// Rewind and the self-check on a running machine, in process over the
// runner: snap_scene with a hook in the vblank pump, as the host's present
// callback would run it.
#include "core/bus.h"
#include "snapshot/digest.h"
#include "snapshot/overlay_draw.h"
#include "snapshot/rewind.h"
#include "tools/guest_run/guest_runner.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

guest_run::Options scene(uint32_t vblanks) {
    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/snap_scene.exe";
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.vblanks = vblanks;
    return options;
}

// The devices' digests at a vblank: the picture, the disc, the scratchpad,
// DMA and the serial port. The clock and RAM parts are left out: the poll
// resumes at a block edge, which the interpreter reaches a few instructions
// apart from where the uninterrupted run was.
std::string digest_row() {
    char row[160];
    snprintf(row, sizeof row, "av=%08X cd=%08X spad=%08X dma=%08X sio=%08X", netplay_av_digest(),
             netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest());
    return row;
}

std::vector<std::string> rewind_run(bool rewind_at_70) {
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(15);
    psx_rewind_set_depth(50);
    testing::internal::CaptureStderr();
    psx_rewind_configure(0x1234u, 0x80010000u);
    std::vector<std::string> rows;
    guest_run::Options options = scene(rewind_at_70 ? 82 : 45);
    options.on_vblank = [&](uint64_t vblank) {
        rows.push_back(digest_row());
        psx_rewind_note_frame();
        if (rewind_at_70 && vblank == 70) {
            EXPECT_EQ(psx_rewind_toggle(), 1);
            psx_rewind_nav_held(0, 0, 0, 0, 10);
            psx_rewind_nav_held(1, 0, 0, 0, 20);
            psx_rewind_nav_held(0, 0, 0, 0, 30);
            psx_rewind_nav_held(1, 0, 0, 0, 40);
            psx_rewind_nav_held(0, 0, 0, 0, 50);
            psx_rewind_nav_held(0, 0, 1, 0, 60);
        }
    };
    guest_run::Result result;
    std::string error;
    EXPECT_TRUE(guest_run::run(options, &result, &error)) << error;
    testing::internal::GetCapturedStderr();
    return rows;
}

TEST(RewindOnTheMachine, LoadingTick31ContinuesFromThere) {
    const std::vector<std::string> plain = rewind_run(false);
    ASSERT_EQ(plain.size(), 45u);
    const std::vector<std::string> rewound = rewind_run(true);
    ASSERT_GE(rewound.size(), 80u);
    // Rows are 1-based vblanks: after the load in vblank 70, vblanks 71..80
    // replay the uninterrupted run's 32..41.
    EXPECT_EQ(std::vector<std::string>(rewound.begin() + 70, rewound.begin() + 80),
              std::vector<std::string>(plain.begin() + 31, plain.begin() + 41));
    EXPECT_NE(rewound[70], rewound[69]);

    // The list was trimmed to ticks 1, 16 and 31 and the timeline goes on
    // from 31: twelve more frames take no capture yet.
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_present_tick(100000);
    psx_rewind_present_tick(100200);
    const uint32_t* px = nullptr;
    ASSERT_EQ(psx_rewind_overlay_image(&px, nullptr, nullptr), 1);
    std::vector<uint32_t> ref(640 * 8, 0xE0101218u);
    draw_text(OverlayImage{ref.data(), 8, 163, 0}, 0, 0, "3 / 3   F31", 0xFFE8E8E8u, 1);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 88; c++)
            ASSERT_EQ(px[(8 + r) * 640 + 120 + c], ref[size_t(r * 640 + c)]) << c << "," << r;
    psx_rewind_shutdown();
}

TEST(SelfCheckOnTheMachine, HostStateLeakingIntoRamFailsTheWindow) {
    setenv("PSX_RB_SELFCHECK", "1", 1);
    guest_run::Options options = scene(1100);
    uint32_t counter = 0;
    options.on_vblank = [&](uint64_t) { psx_write_word(0x80180000u, ++counter); };
    guest_run::Result result;
    std::string error;
    testing::internal::CaptureStderr();
    const bool ran = guest_run::run(options, &result, &error);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("PSX_RB_SELFCHECK");
    ASSERT_TRUE(ran) << error;
    const size_t at = err.find("tarnis: selfcheck win#1 DIVERGE idx=0 parts=");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.substr(0, line.find(" core=")).find("ram"), std::string::npos) << line;
    EXPECT_NE(err.find("tarnis: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=32/32 first_idx=0;"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tarnis: selfcheck win#1 idx=0 gpr_diff n="), std::string::npos);
}

} // namespace
