// Widescreen modes, margins and gameplay detection over the recording
// backend: the X factor and the cull margin per mode, the native-wide
// geometry (also under the split-screen local viewport), the 4:3 fallback
// and what it does to the wide target, the gameplay test with its gate and
// frame stamps, the setters' clamps and the wide-target sync.
#include "core/bus.h"
#include "gpu/gpu.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"
#include "tests/gpu/gpu_fixture.h"

#include <string.h>

namespace {
// Answer of the mdec_recently_active stub below. A test sets it to 1 to report a recent MDEC
// decode, which the fallback test shows forces the 4:3 presentation, and restore_defaults sets it
// back to 0.
int s_mdec_recent = 0;
}

// The MDEC's recent-decode answer, set by the tests.
extern "C" int mdec_recently_active(uint32_t) {
    // The address argument is ignored, so every caller gets the same s_mdec_recent whatever it
    // asks about.
    return s_mdec_recent;
}

namespace {

// Slot numbers under which the recording backend logs the wide-target calls; last_target and the
// configure checks pick calls out of recording::calls() by these numbers.
enum { SLOT_WIDE_CONFIGURE = 32, SLOT_WIDE_SET_TARGET = 33, SLOT_WIDE_DISABLE_TARGET = 34 };

// Guest address the gameplay gate is pointed at. The tests write the gate value at its RAM offset
// (the address masked with 0x1FFFFF), so this KSEG0 address lands at offset 0x10000.
constexpr uint32_t kGateAddr = 0x80010000u;

class WidescreenModes : public GpuTest {
  protected:
    // The order matters. The base fixture brings the GPU up first and the defaults are forced
    // next. A 320-wide 15-bit display is then programmed, and the recording is cleared last so a
    // test sees only the calls it causes itself.
    void SetUp() override {
        GpuTest::SetUp();
        restore_defaults();
        display(0, 320, false);
        recording::clear();
    }
    // The widescreen state is global, so it is reset after each test as well as before, keeping
    // one test's modes and lists out of the next.
    void TearDown() override { restore_defaults(); }

    // Turns every widescreen switch off: mode 0 at 4:3, no gate and guards of 0. The margin
    // override goes to -1 (none; the X-factor test shows -5 is also ignored), and the local
    // viewport and the FMV cache are cleared.
    static void restore_defaults() {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_activation_guard_pixels(0);
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_netplay_local_viewport(0, 0);
        gpu_ws_reset_fmv_cache();
        // Stamps at -1000 lie far behind frame 5000, outside every recency window the tests probe
        // (at most 45 frames), so no stale tag, GTE or sustained signal counts as gameplay.
        ws_last_tag_stamp = ws_last_gte_stamp = ws_sust_ovh_stamp = -1000;
        ws_last_world3d_stamp = ws_sust_world3d_stamp = -1000;
        ws_gte_frame = -1;
        ws_gte_count = 0;
        s_mdec_recent = 0;
        // Frame 5000 leaves room for stamps written as f - 36 and the like to stay positive.
        s_frame_count = 5000;
    }

    // A 240-line NTSC display at VRAM x, 320 or 256 wide, 15 or 24-bit.
    static void display(int32_t x, int32_t width, bool depth24) {
        // GP1 0x08: bit 0 picks 320 (1) or 256 (0) columns and bit 4 a 24-bit display. Bit 3 stays
        // 0, so the mode is NTSC.
        gpu_write_gp1(0x08000000u | (width == 320 ? 1u : 0u) | (depth24 ? 0x10u : 0u));
        gpu_write_gp1(0x05000000u | uint32_t(x));
        // GP1 0x06: a horizontal range of 0xC60 - 0x260 = 2560 dot clocks. At 8 clocks a pixel
        // that is 320 columns, and at 10 clocks it is 256.
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));
        // GP1 0x03 with bit 0 clear turns the display on.
        gpu_write_gp1(0x03000000u);
    }
    // GP0 0xE3 and 0xE4 set the inclusive top-left and bottom-right corners, with X in bits 0-9
    // and Y from bit 10. For example, (0, 0, 319, 239) covers a whole 320 x 240 buffer.
    static void draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        gp0({0xE3000000u | uint32_t(left) | uint32_t(top) << 10,
             0xE4000000u | uint32_t(right) | uint32_t(bottom) << 10});
    }
    // Stamps and recency windows are counted in s_frame_count, so incrementing it starts a new
    // frame for them.
    static void next_frame() { s_frame_count++; }
    // The last wide-target call: the X of a set_target, or -1 for a disable.
    static int64_t last_target() {
        // -2 means no wide-target call since the last recording::clear. Each later call overwrites
        // out, so the latest one wins.
        int64_t out = -2;
        for (const RecordedCall& c : recording::calls())
            if (c.slot == SLOT_WIDE_SET_TARGET)
                out = c.args[0];
            else if (c.slot == SLOT_WIDE_DISABLE_TARGET)
                out = -1;
        return out;
    }
};

TEST_F(WidescreenModes, XFactorAndCullMarginPerMode) {
    gpu_ws_set_full_2d(1);
    gpu_ws_set_cull_guard_pixels(4);
    gpu_ws_set_activation_guard_pixels(10);
    // At 16:9 in mode 1 the X factor is (4/3) / (16/9) = 3/4. A 320 display wants 320 * 4/3 ≈ 426
    // columns, 106 more, 53 a side. The cull guard adds 4 to the margin, and the activation guard
    // adds 10 more on top of that.
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_xnum, 3);
    EXPECT_EQ(ws_xden, 4);
    EXPECT_EQ(psx_ws_x_margin(), 53 + 4);
    EXPECT_EQ(psx_ws_activation_margin(), 53 + 4 + 10);

    gpu_ws_configure(4, 3, 0, 0, 1);
    EXPECT_EQ(ws_xnum, 1);
    EXPECT_EQ(ws_xden, 1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_activation_margin(), 0) << "no activation guard without a margin";

    // A zero numerator with a negative denominator also resolves to 4:3.
    gpu_ws_configure(0, -2, 0, 0, 1);
    EXPECT_EQ(ws_cfg_num, 4) << "an aspect that is not positive is 4:3";
    EXPECT_EQ(ws_cfg_den, 3);

    gpu_ws_configure(16, 9, 0, 0, 1);
    // An override of 70 replaces margin and guard together. A negative override, here -5, falls
    // back to the computed 53 + 4.
    gpu_ws_set_margin_override(70);
    EXPECT_EQ(psx_ws_x_margin(), 70) << "the override carries no guard";
    gpu_ws_set_margin_override(-5);
    EXPECT_EQ(psx_ws_x_margin(), 57);

    gpu_ws_set_full_2d(0);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "mode 1 outside gameplay: 4:3";
}

TEST_F(WidescreenModes, NativeWideGeometryOfA320WideDisplay) {
    gpu_ws_set_full_2d(1);
    // Mode 2 at 16:9 on 320 columns: 240 * 16/9 = 426.67 rounds down to 426, giving 106 extra
    // columns and an offset of 53. The backend is configured with (width, offset) = (426, 53).
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(ws_native_wide_active(), 1);
    const std::vector<RecordedCall> configures = recording::calls_of(SLOT_WIDE_CONFIGURE);
    ASSERT_FALSE(configures.empty());
    EXPECT_EQ(configures.back().args, (std::vector<int64_t>{426, 53}));

    GpuWsDebugInfo info;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.mode, 2);
    EXPECT_EQ(info.native_wide_extra, 106);
    EXPECT_EQ(info.cull_margin, 53);
    EXPECT_EQ(info.gameplay, 1);
    EXPECT_EQ(info.forced_43, 0);
    EXPECT_EQ(info.ui_rank, -1);
    // A null pointer is passed only to exercise that case; nothing is checked after it.
    gpu_ws_get_debug(nullptr);
}

TEST_F(WidescreenModes, SplitScreenLocalViewportWidensThisPlayersHalf) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, 1);
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    // A vblank after the two halves of the split screen have been drawn; the loop below keeps both
    // halves inside the recency window.
    gpu_vblank_tick();
    for (int i = 0; i < 8; i++)
        gpu_vblank_tick(); // both halves seen 8 vblanks ago: still recent
    // 427 wanted for 240 lines at 16:9; the half is 160, so 267 extra columns.
    EXPECT_EQ(ws_nw_configured_offset(), 133);
    EXPECT_EQ(ws_nw_present_width(), 426);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
    EXPECT_EQ(ws_disp_w(), 160);

    // Cleared so last_target sees only the targets chosen from here on.
    recording::clear();
    draw_area(160, 0, 319, 239);
    int32_t x = -1;
    EXPECT_EQ(ws_local_viewport_draw_target(&x), 1);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(last_target(), 160);
    draw_area(0, 0, 159, 239);
    EXPECT_EQ(ws_local_viewport_draw_target(&x), 0) << "the other player's half";
    EXPECT_EQ(last_target(), -1) << "with the viewport on, nothing else is a target";

    for (int i = 0; i < 10; i++)
        gpu_vblank_tick(); // both halves now last seen 9 vblanks ago
    // After ten more ticks the halves are stale. The local viewport width falls to 0 and the
    // offset returns to the full display's 53.
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    EXPECT_EQ(ws_nw_configured_offset(), 53);
}

// A 24-bit display or a recent MDEC decode makes mode 2 present at 4:3. The wide target is
// disabled and the backend gets no configure call, yet the cull margin stays 53 + 2.
TEST_F(WidescreenModes, FallbackTo43DisablesTheTargetButKeepsTheMargin) {
    gpu_ws_set_full_2d(1);
    gpu_ws_set_cull_guard_pixels(2);
    const struct {
        const char* name;
        bool depth24;
        int mdec;
    } cases[] = {{"24-bit display", true, 0}, {"recent MDEC decode", false, 1}};
    for (const auto& c : cases) {
        // Each case reprograms the display and advances the frame before reconfiguring mode 2. The
        // closing check does the same and shows that a 15-bit display without MDEC activity leaves
        // the fallback.
        display(0, 320, c.depth24);
        s_mdec_recent = c.mdec;
        next_frame();
        recording::clear();
        gpu_ws_configure(16, 9, 0, 0, 2);
        EXPECT_EQ(gpu_ws_present_native_43(), 1) << c.name;
        EXPECT_EQ(last_target(), -1) << c.name;
        EXPECT_TRUE(recording::calls_of(SLOT_WIDE_CONFIGURE).empty()) << c.name;
        EXPECT_EQ(psx_ws_x_margin(), 53 + 2) << c.name << ": culling stays wide";
        EXPECT_EQ(ws_nw_extra(), 0) << c.name;
    }
    display(0, 320, false);
    s_mdec_recent = 0;
    next_frame();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WidescreenModes, AGameplayGateOverridesEveryOtherSignal) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_gte_game_mode(1);
    // Every other signal votes for gameplay here: full_2d, GTE game mode, and tag and GTE stamps
    // at the current frame. The gate alone decides, giving gameplay only when the 32-bit word at
    // kGateAddr is one of its values (7 yes, 5 no).
    ws_last_tag_stamp = ws_last_gte_stamp = int32_t(s_frame_count);
    const int32_t values[] = {3, 7};
    gpu_ws_set_gameplay_state_gate(kGateAddr, values, 2);
    const uint32_t outside = 5, inside = 7;
    memcpy(memory_get_ram_ptr() + (kGateAddr & 0x1FFFFF), &outside, 4);
    EXPECT_EQ(ws_game_mode(), 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    memcpy(memory_get_ram_ptr() + (kGateAddr & 0x1FFFFF), &inside, 4);
    EXPECT_EQ(ws_game_mode(), 1);

    int32_t many[20];
    for (int i = 0; i < 20; i++)
        many[i] = i;
    // A list of 20 values is cut to 16 entries.
    gpu_ws_set_gameplay_state_gate(kGateAddr, many, 20);
    EXPECT_EQ(ws_gameplay_state_count, 16);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
}

TEST_F(WidescreenModes, TagGameplayNeedsASustainedOverhang) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    const uint32_t f = uint32_t(s_frame_count);
    // With the sustained-overhang stamp at f, the 4:3 fallback stays off from f to f + 6 and comes
    // on at f + 7. Meanwhile each row keeps gameplay alive with a tag two frames old.
    ws_sust_ovh_stamp = int32_t(f);
    const struct {
        uint32_t frame;
        int32_t fallback;
    } rows[] = {{f, 0}, {f + 6, 0}, {f + 7, 1}};
    for (const auto& r : rows) {
        s_frame_count = r.frame;
        ws_last_tag_stamp = int32_t(r.frame - 2); // a tag two frames back is still gameplay
        EXPECT_EQ(ws_game_mode(), 1);
        EXPECT_EQ(gpu_ws_present_native_43(), r.fallback) << "frame f + " << r.frame - f;
    }
    s_frame_count = f + 10;
    ws_last_tag_stamp = int32_t(f + 7);
    EXPECT_EQ(ws_game_mode(), 0) << "a tag three frames back is not";

    gpu_ws_set_gte_game_mode(1);
    // Seen from frame f + 10, a GTE stamp at f - 35 is 45 frames back and still counts as
    // gameplay, while one at f - 36 (46 back) does not.
    ws_last_gte_stamp = int32_t(f - 35);
    EXPECT_EQ(ws_game_mode(), 1) << "GTE activity 45 frames back is gameplay";
    ws_last_gte_stamp = int32_t(f - 36);
    EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(WidescreenModes, ProjectionsStampSustained3d) {
    gpu_ws_set_gte_game_mode(1);
    const uint32_t f = uint32_t(s_frame_count);
    // Each projection stamps the GTE signal with the current frame and adds its vertices to the
    // frame's total; 16 calls of 3 make 48.
    psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_last_gte_stamp, int32_t(f));
    for (int i = 0; i < 15; i++)
        psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_last_world3d_stamp, int32_t(f)) << "48 vertices in one frame";
    EXPECT_EQ(ws_sust_world3d_stamp, -1000) << "one frame is not sustained";
    next_frame();
    // The first call of a new frame moves the previous total (48) into ws_gte_prev_verts. With 48
    // more vertices now, two frames in a row reach the bar and the sustained stamp becomes f + 1.
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_gte_prev_verts, 48);
    for (int i = 0; i < 47; i++)
        psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_sust_world3d_stamp, int32_t(f + 1));

    // Skipping frame f + 2 leaves a previous total of 0 for frame f + 3.
    s_frame_count += 2; // a frame without projections
    psx_ws_note_gte_project(1);
    EXPECT_EQ(ws_gte_prev_verts, 0);
}

TEST_F(WidescreenModes, GuardsAreClamped) {
    // Both guards clamp into 0..256: 300 becomes 256, -1 becomes 0 and 17 passes through.
    const struct { int32_t in, out; } rows[] = {{300, 256}, {-1, 0}, {17, 17}};
    for (const auto& r : rows) {
        gpu_ws_set_cull_guard_pixels(r.in);
        gpu_ws_set_activation_guard_pixels(r.in);
        EXPECT_EQ(ws_cull_guard_pixels, r.out) << r.in;
        EXPECT_EQ(ws_activation_guard_pixels, r.out) << r.in;
    }
}

TEST_F(WidescreenModes, TargetFollowsTheDrawArea) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    // Moving the display from x 0 to x 320 leaves both starts remembered. A draw area starting at
    // either one becomes the wide target at that X, and any other start (700) disables the target.
    display(320, 320, false); // 0 and 320 are now remembered framebuffers
    recording::clear();
    draw_area(320, 0, 639, 239);
    EXPECT_EQ(last_target(), 320) << "a draw area over the display";
    draw_area(0, 0, 319, 239);
    EXPECT_EQ(last_target(), 0) << "the left edge of a remembered framebuffer";
    draw_area(700, 0, 800, 239);
    EXPECT_EQ(last_target(), -1) << "anything else";

    // In mode 1 no draw area becomes a target, not even one over the display.
    gpu_ws_configure(16, 9, 0, 0, 1);
    draw_area(320, 0, 639, 239);
    EXPECT_EQ(last_target(), -1) << "only mode 2 draws wide";
}

} // namespace
