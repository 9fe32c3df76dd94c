// Rewind on a real machine brought up without a running guest: captures are
// taken by calling the poll as the interrupt check does, and a load's resume
// lands in this test's own setjmp on the scheduler's jump buffer.
#include "tests/snapshot/snapshot_fixture.h"

#include "core/scheduler.h"
#include "snapshot/overlay_draw.h"
#include "snapshot/rewind.h"

#include <setjmp.h>

#include <string>
#include <vector>

// The on-screen display, recorded.
static std::vector<std::pair<std::string, int>> g_osd;
// Records each OSD message with its duration; tests read the last one.
extern "C" void host_osd_push(const char* text, int duration_ms) {
    g_osd.emplace_back(text, duration_ms);
}

namespace {

using namespace snapshot_test;

// Strip background colour; text_block uses it so reference glyphs match the strip pixel for pixel.
constexpr uint32_t kStripBg = 0xE0101218u;

class Rewind : public SnapMachine {
  protected:
    void SetUp() override {
        SnapMachine::SetUp();
        g_osd.clear();
        // A 320x240 15-bit display of a gradient at VRAM (0, 0).
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x05000000u);
        uint16_t* vram = gpu_get_vram();
        // Each field of the 15-bit pixel varies with position, so thumbnails sampled from
        // different spots differ.
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++)
                vram[y * 1024 + x] = uint16_t((x & 31) | (y & 31) << 5 | ((x + y) >> 4 & 31) << 10);
    }
    // Releases the rewind state so the next test starts over.
    void TearDown() override { psx_rewind_shutdown(); }

    // The setters take effect only through psx_rewind_configure, which also starts an empty
    // timeline (the second configure in the first test restarts at F1). Its banner on stderr is
    // discarded.
    void configure(uint32_t interval, uint32_t depth = 50) {
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(interval);
        psx_rewind_set_depth(depth);
        testing::internal::CaptureStderr();
        psx_rewind_configure(kBios, kEntry);
        testing::internal::GetCapturedStderr();
    }

    // Counts frames as the present callback does and polls after each as
    // the interrupt check does.
    void run_frames(uint32_t frames) {
        // Frames are counted before the poll because captures happen at the poll once the counted
        // frame reaches the next tick. With interval 15, frames 1, 16, 31, 46 and 61 are captured.
        for (uint32_t f = 0; f < frames; f++) {
            psx_rewind_note_frame();
            psx_rewind_poll(&cpu, cpu.pc);
        }
    }

    // Opens the browser and lets the slide finish.
    void open() {
        // The first present tick after opening starts the slide and a later one finishes it. The
        // slide takes 120 ms (see BrowserInputAndSlide), so 200 ms later it is fully open.
        ASSERT_EQ(psx_rewind_toggle(), 1);
        psx_rewind_present_tick(5000);
        psx_rewind_present_tick(5200);
        ASSERT_EQ(psx_rewind_slide(), 1.0f);
    }

    std::vector<uint32_t> strip() {
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 176);
        return px ? std::vector<uint32_t>(px, px + 640 * 176) : std::vector<uint32_t>();
    }

    // The same text drawn alone on the strip's background.
    static std::vector<uint32_t> text_block(const char* text, uint32_t colour) {
        std::vector<uint32_t> px(640 * 176, kStripBg);
        draw_text(OverlayImage{px.data(), 176, 163, kStripBg}, 0, 0, text, colour, 1);
        return px;
    }
    // Compares the whole 8-row box, background included, so any stray pixel around the text also
    // fails the check.
    static bool text_at(const std::vector<uint32_t>& strip, int x, int y, const char* text, uint32_t colour) {
        const std::vector<uint32_t> ref = text_block(text, colour);
        const int w = int(strlen(text)) * 8;
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < w; c++)
                if (strip[size_t((y + r) * 640 + x + c)] != ref[size_t(r * 640 + c)])
                    return false;
        return true;
    }

    // Requests a load and performs it; true when the guest was resumed.
    bool perform_load() {
        // A performed load longjmps to g_scheduler_jmpbuf while this frame is still live, so
        // setjmp returns nonzero. A poll that returns normally did not resume.
        if (setjmp(g_scheduler_jmpbuf) == 0) {
            psx_rewind_poll(&cpu, cpu.pc);
            return false;
        }
        return true;
    }
};

std::string last_osd() {
    return g_osd.empty() ? std::string() : g_osd.back().first;
}

TEST_F(Rewind, TicksFollowTheIntervalAndA24BitDisplayCapturesMoreOften) {
    configure(15);
    ASSERT_EQ(psx_rewind_enabled(), 1);
    // 61 frames at interval 15 give five entries, the newest captured at frame 61.
    run_frames(61);
    open();
    const std::vector<uint32_t> s = strip();
    EXPECT_TRUE(text_at(s, 120, 8, "5 / 5   F61", 0xFFE8E8E8u));
    // Moves back four from entry 5 to the oldest; a further step stays there.
    psx_rewind_move(-4);
    EXPECT_TRUE(text_at(strip(), 120, 8, "1 / 5   F1", 0xFFE8E8E8u));
    psx_rewind_move(-1);
    EXPECT_TRUE(text_at(strip(), 120, 8, "1 / 5   F1", 0xFFE8E8E8u)) << "clamped at the oldest";

    // Reconfiguring starts an empty timeline. With a 24-bit display, captures come every 4 frames
    // instead of 15.
    configure(15);
    gpu_write_gp1(0x08000011u); // 24-bit colour
    ASSERT_TRUE(gpu_display_is_depth24());
    run_frames(13);
    open();
    EXPECT_TRUE(text_at(strip(), 120, 8, "4 / 4   F13", 0xFFE8E8E8u)) << "ticks 1, 5, 9, 13";
}

TEST_F(Rewind, LoadTrimsTheTimelineAndResumes) {
    configure(15);
    run_frames(61);
    cpu.gpr[5] = 0xDEADu;
    open();
    // Argument three accepts and argument four cancels (see BrowserInputAndSlide). Left is ignored
    // until the keys are released after opening, so each release-then-press steps 5 to 4 to 3
    // (F31). The accept at 6050 closes the browser and stages the load that perform_load carries
    // out.
    psx_rewind_nav_held(0, 0, 0, 0, 6000);
    psx_rewind_nav_held(1, 0, 0, 0, 6010);
    psx_rewind_nav_held(0, 0, 0, 0, 6020);
    psx_rewind_nav_held(1, 0, 0, 0, 6030);
    psx_rewind_nav_held(0, 0, 0, 0, 6040);
    psx_rewind_nav_held(0, 0, 1, 0, 6050);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    ASSERT_TRUE(perform_load());
    EXPECT_EQ(last_osd(), "Rewind loaded");
    EXPECT_EQ(g_osd.back().second, 1200);
    // The guest resumes at the pc held in the snapshot, and gpr[5] returns to the 0 it held at
    // capture.
    EXPECT_EQ(g_sched_escape.resume_pc, 0x80010100u);
    EXPECT_EQ(cpu.gpr[5], 0u) << "the machine is the snapshot's";
    open();
    // Entries newer than the loaded one are gone.
    EXPECT_TRUE(text_at(strip(), 120, 8, "3 / 3   F31", 0xFFE8E8E8u));
    psx_rewind_cancel();
    // The timeline continues from 31: the next capture is tick 46.
    run_frames(15);
    open();
    EXPECT_TRUE(text_at(strip(), 120, 8, "4 / 4   F46", 0xFFE8E8E8u));
}

TEST_F(Rewind, FullListDropsTheOldestAndItStillLoads) {
    configure(1, 50);
    // Interval 1 captures every frame, so the 51st capture overflows depth 50 and drops F1,
    // leaving F2 as the oldest.
    run_frames(51);
    open();
    psx_rewind_move(-100);
    EXPECT_TRUE(text_at(strip(), 120, 8, "1 / 50   F2", 0xFFE8E8E8u));
    ASSERT_EQ(psx_rewind_accept(), 1);
    ASSERT_TRUE(perform_load());
    open();
    // Loading the oldest entry cuts the list back to that entry alone.
    EXPECT_TRUE(text_at(strip(), 120, 8, "1 / 1   F2", 0xFFE8E8E8u));
}

// Each frame shows its own colour, so every thumbnail tells which capture
// it came from: the pictures must stay with their ticks while the full list
// drops its oldest and after a load cuts it back.
TEST_F(Rewind, ThumbnailsStayWithTheirTicks) {
    configure(1, 50);
    // Indexed by frame number; 200 covers the 85 frames used.
    std::vector<uint32_t> colour_of(200);
    uint32_t frame = 0;
    auto frames = [&](uint32_t n) {
        for (uint32_t f = 0; f < n; f++) {
            frame++;
            const uint16_t pixel = uint16_t(frame * 0x0421u & 0x7FFF);
            uint16_t* vram = gpu_get_vram();
            for (int y = 0; y < 240; y++)
                for (int x = 0; x < 320; x++)
                    vram[y * 1024 + x] = pixel;
            GpuDisplayInfo info;
            gpu_get_display_info(&info);
            // The expected thumbnail colour is read back through the display path, with alpha
            // forced opaque as the strip shows it.
            colour_of[frame] = gpu_display_pixel_argb(&info, 0, 0) | 0xFF000000u;
            run_frames(1);
        }
    };
    // The selected thumbnail's top-left pixel and the position line, for
    // every entry from the oldest.
    auto expect_entries = [&](uint32_t first_tick, uint32_t count) {
        open();
        // -1000 clamps to the oldest entry.
        psx_rewind_move(-1000);
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t tick = first_tick + i;
            char text[40];
            snprintf(text, sizeof text, "%u / %u   F%u", i + 1, count, tick);
            const std::vector<uint32_t> s = strip();
            ASSERT_TRUE(text_at(s, 120, 8, text, 0xFFE8E8E8u)) << text;
            // (260, 20) is the selected thumbnail's top-left corner.
            ASSERT_EQ(s[20 * 640 + 260], colour_of[tick]) << "the thumbnail of tick " << tick;
            psx_rewind_move(1);
        }
        psx_rewind_cancel();
    };

    frames(70);
    // 70 frames at depth 50 keep ticks 21 to 70.
    expect_entries(21, 50);
    open();
    psx_rewind_move(-1000);
    psx_rewind_move(19); // tick 40
    ASSERT_EQ(psx_rewind_accept(), 1);
    ASSERT_TRUE(perform_load());
    // The helper's counter follows the loaded tick, so colours for ticks 41 onward are recorded
    // again as new frames run.
    frame = 40;
    // After the load the list holds ticks 21 to 40.
    expect_entries(21, 20);
    frames(45); // ticks 41..85: the list fills again and drops 21..35
    expect_entries(36, 50);
}

TEST_F(Rewind, StripProbes) {
    configure(15);
    run_frames(61);
    open();
    std::vector<uint32_t> s = strip();
    auto at = [&](int x, int y) { return s[size_t(y * 640 + x)]; };
    EXPECT_EQ(at(0, 0), kStripBg);
    // The accent frame sits two pixels outside the selected 120x90 thumbnail, which spans x 260 to
    // 379.
    EXPECT_EQ(at(258, 60), 0xFFFFD24Du);
    EXPECT_EQ(at(381, 60), 0xFFFFD24Du);
    EXPECT_EQ(at(153, 50), 0xFF3A3A3Au) << "neighbour frame";
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Falls back to 320x240 when the display reports no size.
    const uint32_t W = info.width ? uint32_t(info.width) : 320, H = info.height ? uint32_t(info.height) : 240;
    auto thumb = [&](uint32_t c, uint32_t r) {
        return gpu_display_pixel_argb(&info, int32_t(c * W / 128), r * H / 96) | 0xFF000000u;
    };
    // The selected thumbnail is 120x90 at (260, 20), scaled from a 128x96 sample grid of the
    // display; strip column c reads grid column c*128/120.
    for (uint32_t r = 0; r < 90; r += 7)
        for (uint32_t c = 0; c < 120; c += 5)
            ASSERT_EQ(at(int(260 + c), int(20 + r)), thumb(c * 128 / 120, r * 96 / 90)) << c << "," << r;
    // Entries i-2 at x 48, i-3 at -58 (clipped), i-4 at -164 (absent).
    EXPECT_EQ(at(0, 50), thumb(58 * 128 / 96, 22 * 96 / 72)) << "the third older entry shows clipped";
    EXPECT_EQ(at(225, 163), kStripBg) << "circle hole";
    EXPECT_TRUE(text_at(s, 12, 8, "REWIND", 0xFFFFD24Du));
    EXPECT_TRUE(text_at(s, 120, 8, "5 / 5   F61", 0xFFE8E8E8u));
    EXPECT_TRUE(text_at(s, 512, 159, "F8 MENU", 0xFFAAAAAAu));
    EXPECT_TRUE(text_at(s, 240, 159, "CLOSE", 0xFFE2E5EBu));

    psx_rewind_move(-4);
    s = strip();
    EXPECT_EQ(at(389, 50), 0xFF3A3A3Au) << "newer neighbour frame";
    // Two steps back, newer neighbours sit to the right. The one starting at x 602 runs off the
    // edge, so x 639 shows its column 37.
    EXPECT_EQ(at(639, 50), thumb((639 - 602) * 128 / 96, 22 * 96 / 72)) << "x 602 clipped";
    EXPECT_EQ(at(601, 50), 0xFF3A3A3Au) << "the clipped entry's frame";
}

TEST_F(Rewind, BrowserInputAndSlide) {
    configure(15);
    // With no captures the browser still opens, and the OSD carries a hint.
    EXPECT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(last_osd(), "Rewind (no snaps yet)");
    psx_rewind_nav_held(0, 0, 1, 0, 10);
    psx_rewind_nav_held(0, 0, 0, 0, 20);
    psx_rewind_nav_held(0, 0, 1, 0, 30);
    EXPECT_EQ(psx_rewind_is_open(), 1) << "accept on an empty list keeps it open";
    // Closes the browser; ticks while it is closed leave the slide at 0.
    psx_rewind_toggle();
    psx_rewind_present_tick(100000);
    psx_rewind_present_tick(100500);
    EXPECT_EQ(psx_rewind_slide(), 0.0f);

    run_frames(61);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(last_osd(), "Rewind");
    EXPECT_EQ(g_osd.back().second, 1200);
    psx_rewind_present_tick(1000);
    // The first tick after opening only marks the start. No image is given yet, though a present
    // is needed.
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
    int w = 1, h = 1;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    psx_rewind_present_tick(1090);
    // 90 of 120 ms gives 0.75.
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.75f);
    psx_rewind_present_tick(1180);
    EXPECT_EQ(psx_rewind_slide(), 1.0f);

    // A key held when the browser opened (all are taken as held) acts only
    // after release; left moves at once, again at 280 ms, then every 70.
    psx_rewind_nav_held(1, 0, 0, 0, 0);
    EXPECT_TRUE(text_at(strip(), 120, 8, "5 / 5   F61", 0xFFE8E8E8u));
    psx_rewind_nav_held(0, 0, 0, 0, 0);
    psx_rewind_nav_held(1, 0, 0, 0, 0);
    EXPECT_TRUE(text_at(strip(), 120, 8, "4 / 5   F46", 0xFFE8E8E8u));
    psx_rewind_nav_held(1, 0, 0, 0, 279);
    EXPECT_TRUE(text_at(strip(), 120, 8, "4 / 5   F46", 0xFFE8E8E8u));
    psx_rewind_nav_held(1, 0, 0, 0, 280);
    EXPECT_TRUE(text_at(strip(), 120, 8, "3 / 5   F31", 0xFFE8E8E8u));
    psx_rewind_nav_held(1, 0, 0, 0, 349);
    EXPECT_TRUE(text_at(strip(), 120, 8, "3 / 5   F31", 0xFFE8E8E8u));
    psx_rewind_nav_held(1, 0, 0, 0, 350);
    EXPECT_TRUE(text_at(strip(), 120, 8, "2 / 5   F16", 0xFFE8E8E8u));
    psx_rewind_nav_held(0, 0, 0, 1, 400);
    EXPECT_EQ(psx_rewind_is_open(), 0) << "cancel closes";
    // Cancel on an already closed browser returns 0.
    EXPECT_EQ(psx_rewind_cancel(), 0);
}

TEST_F(Rewind, OffUnlessWanted) {
    // With rewind disabled before configure it stays off: toggle only posts a hint, frames and
    // polls capture nothing, and accept has nothing to load.
    psx_rewind_set_enabled(0);
    psx_rewind_configure(kBios, kEntry);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    EXPECT_EQ(psx_rewind_toggle(), 0);
    ASSERT_EQ(g_osd.size(), 1u);
    EXPECT_EQ(g_osd[0].first, "Rewind is off — enable it in Settings");
    EXPECT_EQ(g_osd[0].second, 1800);
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, cpu.pc);
    EXPECT_EQ(psx_rewind_accept(), 0);
}

} // namespace
