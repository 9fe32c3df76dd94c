// Rewind and the self-check on a running machine, in process over the
// runner: snap_scene with a hook in the vblank pump, as the host's present
// callback would run it.
#include "core/bus.h"
#include "debug/debug_server.h"
#include "snapshot/digest.h"
#include "snapshot/overlay_draw.h"
#include "snapshot/rewind.h"
#include "tools/guest_run/guest_runner.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The on-screen display, recorded.
static std::vector<std::pair<std::string, int>> g_osd;
extern "C" void host_osd_push(const char* text, int duration_ms) {
    g_osd.emplace_back(text, duration_ms);
}

namespace {

guest_run::Options scene(uint32_t vblanks) {
    guest_run::Options options;
    options.exe_path = std::string(TARNIS_GUEST_DIR) + "/snap_scene.exe";
    options.bios_path = TARNIS_GUEST_RUN_BIOS;
    options.vblanks = vblanks;
    return options;
}

// Runs `body` in a child process and hands back the text it returns. Two
// runs compared with each other each get a child forked from the same
// state: a run leaves the guest clock, the root counters and the serial
// port's byte count where it stopped, so a second run in this process would
// start from another machine than the first.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                _exit(2);
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "child failed\n";
    return out;
}

// A full digest row at a vblank, as the self-check takes it: the CPU with
// its pc left out, the clocks, root counters, RAM and dirty bitmap, the
// picture, SPU and MDEC, the disc, the scratchpad, DMA and every part of the
// serial port.
std::string digest_row() {
    CPUState copy = *debug_cpu_ptr;
    copy.pc = 0;
    CoreDigestParts core;
    netplay_core_digest_parts(&copy, &core);
    SioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    char row[320];
    snprintf(row, sizeof row,
             "cpu=%08X clk=%08X tim=%08X ram=%08X dirty=%08X av=%08X aux=%08X cd=%08X spad=%08X dma=%08X "
             "sio=%08X/%08X/%08X/%08X/%08X",
             core.cpu, core.clk, core.tim, core.ram, core.dirty, netplay_av_digest(), netplay_aux_digest(),
             netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(), sio.regs, sio.pads, sio.card,
             sio.pacing, sio.rest);
    return row;
}

// Opens the browser, lets its slide finish and answers whether the strip's
// position line reads `text`; closed again afterwards.
bool strip_reads(const char* text) {
    if (psx_rewind_toggle() != 1)
        return false;
    psx_rewind_present_tick(100000);
    psx_rewind_present_tick(100200);
    const uint32_t* px = nullptr;
    bool same = psx_rewind_overlay_image(&px, nullptr, nullptr) == 1;
    std::vector<uint32_t> ref(640 * 8, 0xE0101218u);
    draw_text(OverlayImage{ref.data(), 8, 163, 0}, 0, 0, text, 0xFFE8E8E8u, 1);
    for (int r = 0; same && r < 8; r++)
        for (int c = 0; same && c < 8 * int(strlen(text)) + 8; c++)
            same = px[(8 + r) * 640 + 120 + c] == ref[size_t(r * 640 + c)];
    psx_rewind_cancel();
    psx_rewind_present_tick(200000);
    psx_rewind_present_tick(200200);
    return same;
}

// One run of snap_scene, one "row" line per vblank. With `rewind_at_70`
// rewind captures every 15 frames, and at vblank 70 the browser opens,
// moves two entries left and loads tick 31.
std::string rewind_run(uint32_t vblanks, bool rewind_at_70) {
    std::ostringstream out;
    if (rewind_at_70) {
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(15);
        psx_rewind_set_depth(50);
        testing::internal::CaptureStderr();
        psx_rewind_configure(0x1234u, 0x80010000u);
        testing::internal::GetCapturedStderr();
    }
    guest_run::Options options = scene(vblanks);
    options.on_vblank = [&](uint64_t vblank) {
        out << "row " << digest_row() << "\n";
        if (!rewind_at_70)
            return;
        if (vblank == 71) {
            for (const auto& [text, ms] : g_osd)
                out << "osd " << text << " " << ms << "\n";
            out << "strip after the load " << strip_reads("3 / 3   F31") << "\n";
        }
        psx_rewind_note_frame();
        if (vblank == 70) {
            g_osd.clear();
            psx_rewind_toggle();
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
    if (!guest_run::run(options, &result, &error))
        out << "error " << error << "\n";
    if (rewind_at_70) {
        // Fifteen frames after the load the timeline reached tick 46.
        out << "strip at the end " << strip_reads("4 / 4   F46") << "\n";
        psx_rewind_shutdown();
    }
    return out.str();
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

TEST(RewindOnTheMachine, LoadingTick31ReplaysTheUninterruptedRun) {
    const std::string plain = in_child([] { return rewind_run(45, false); });
    const std::string rewound = in_child([] { return rewind_run(86, true); });
    ASSERT_EQ(lines_with(plain, "error ").size() + lines_with(rewound, "error ").size(), 0u) << plain << rewound;
    const std::vector<std::string> a = lines_with(plain, "row ");
    const std::vector<std::string> b = lines_with(rewound, "row ");
    ASSERT_EQ(a.size(), 45u) << plain;
    ASSERT_EQ(b.size(), 86u) << rewound;
    // Taking snapshots leaves the run as it was; rows are 1-based vblanks.
    EXPECT_EQ(std::vector<std::string>(b.begin(), b.begin() + 45), a) << "capturing changed the run";
    // After the load in vblank 70, vblanks 71..80 replay rows 32..41 in
    // every part: CPU, clocks, counters, RAM, picture, sound, disc, DMA and
    // serial port.
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(b[70 + i], a[31 + i]) << "vblank " << 71 + i << " against row " << 32 + i;
    EXPECT_NE(b[70], b[69]);

    EXPECT_EQ(lines_with(rewound, "osd "), std::vector<std::string>({"Rewind 1200", "Rewind loaded 1200"}));
    EXPECT_EQ(lines_with(rewound, "strip after the load "), std::vector<std::string>{"1"}) << "3 / 3   F31";
    EXPECT_EQ(lines_with(rewound, "strip at the end "), std::vector<std::string>{"1"}) << "4 / 4   F46";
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
