// Sprite tags, the native-wide HUD and the draw-time transforms through GP0
// with packet source addresses, over the recording backend: tag freshness
// and eviction, the GTE X-scaling squash about a tag's anchor or a HUD
// pivot, the corner shift, full-screen widening, the backdrop quad stretch
// and the backdrop class with its debug match.
#include "core/bus.h"
#include "gpu/gpu.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_draw.h"
#include "gpu/widescreen/ws_state.h"
#include "host/present.h"
#include "tests/gpu/gpu_fixture.h"

#include <string.h>

#include <vector>

namespace {

// Recording slots of the GPU primitives whose calls the tests read back.
enum { SLOT_FILL = 12, SLOT_FLAT_TRI = 14, SLOT_FLAT_RECT = 18, SLOT_TEX_RECT = 19, SLOT_TEX_RECT_SCALED = 20 };

// The tag hook reads the sprite's anchor X from this guest word. The tests configure the same
// address as the third configure argument.
constexpr uint32_t kAnchorAddr = 0x80001000u;

class WidescreenDraw : public GpuTest {
  protected:
    CPUState cpu{};

    void SetUp() override {
        GpuTest::SetUp();
        restore_defaults();
        display(320);
        // GP0 E3/E4/E5 set the drawing area to the full 1024x512 VRAM with zero offset, so test
        // primitives are not clipped.
        gp0({0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u});
        // The sprite tag hook reads guest memory through the CPU state's read_word.
        cpu.read_word = psx_read_word;
        recording::clear();
    }
    void TearDown() override { restore_defaults(); }

    static void restore_defaults() {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_hud_tag_rects(0);
        gpu_ws_set_nw_left_hud_packet_range(0, 0);
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
        gpu_ws_set_backdrop_debug_match(0, 0, 0, 0);
        gpu_ws_reset_fmv_cache();
        s_frame_count = 20000;
    }

    static void display(int32_t width) {
        gpu_write_gp1(0x08000000u | (width == 320 ? 1u : 2u));
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));
        gpu_write_gp1(0x03000000u);
        gpu_ws_reset_fmv_cache();
    }

    // Tags the packet whose header word is at `header` with `anchor`.
    void tag(uint32_t header, int16_t anchor) {
        // The anchor is stored zero-extended as a 16-bit value in the word.
        psx_write_word(kAnchorAddr, uint16_t(anchor));
        // The hook takes the packet header address from register 4.
        cpu.gpr[4] = header;
        psx_ws_sprite_tag(&cpu);
    }

    // GP0 words as a linked-list packet whose first word sits at `source`.
    static void packet(uint32_t source, std::initializer_list<uint32_t> words) {
        // Each word's guest address is set as the GP0 source before it is written, the way a
        // linked-list walk would report it.
        uint32_t address = source;
        for (uint32_t w : words) {
            gpu_set_gp0_source(address);
            gpu_write_gp0(w);
            address += 4;
        }
    }

    static RecordedCall last_of(int slot) {
        std::vector<RecordedCall> calls = recording::calls_of(slot);
        EXPECT_FALSE(calls.empty()) << "slot " << slot;
        return calls.empty() ? RecordedCall{} : calls.back();
    }
};

// A tag matches both the header word and the word 4 bytes after it. It stays fresh for ages 0 to
// 2, which is three frames.
TEST_F(WidescreenDraw, TagIsFreshForThreeFramesByHeaderOrFirstWord) {
    gpu_ws_configure(16, 9, kAnchorAddr, 0, 1);
    tag(0x80050000u, 160);
    for (uint32_t age = 0; age <= 3; age++) {
        s_frame_count = 20000 + age;
        packet(0x80050004u, {0xE1000000u}); // header + 4
        EXPECT_EQ(psx_ws_prim_is_tagged(), age <= 2 ? 1 : 0) << "age " << age;
        packet(0x80050000u, {0xE1000000u}); // the first word itself
        EXPECT_EQ(psx_ws_prim_is_tagged(), age <= 2 ? 1 : 0) << "age " << age;
    }
    s_frame_count = 20000;
    // Header + 8 is not part of the tag.
    packet(0x80050008u, {0xE1000000u});
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    gpu_write_gp0(0xE1000000u); // not from a list: source -1
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
    gpu_ws_configure(16, 9, kAnchorAddr, 0, 0);
    packet(0x80050004u, {0xE1000000u});
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "mode 0 has no tags";
}

TEST_F(WidescreenDraw, NinePacketsSharingAHomeSlotEvictAsProbed) {
    gpu_ws_configure(16, 9, kAnchorAddr, 0, 1);
    // Addresses 0x4000 apart share the home slot.
    auto address = [](uint32_t k) { return 0x80060000u + k * 0x4000u; };
    auto tagged = [&](uint32_t k) {
        packet(address(k), {0xE1000000u});
        return psx_ws_prim_is_tagged();
    };
    s_frame_count = 20000;
    for (uint32_t k = 0; k < 4; k++)
        tag(address(k), 1);
    // Tags 0 to 3 are stamped at frame 20000 and tags 4 to 7 at frame 20003, so 0 to 3 are three
    // frames old and stale.
    s_frame_count = 20003;
    for (uint32_t k = 4; k < 8; k++)
        tag(address(k), 1);
    // Ninth: slots of 0..3 are stale; the highest-numbered stale probe (3) goes.
    tag(address(8), 1);
    EXPECT_EQ(tagged(8), 1);
    EXPECT_EQ(tagged(3), 0);
    EXPECT_EQ(tagged(7), 1);
    // Tenth with every probe fresh except 0..2: slot 2 goes.
    tag(address(9), 1);
    EXPECT_EQ(tagged(9), 1);
    // All fresh now except 0 and 1; re-tag them, then an eleventh takes home.
    tag(address(0), 1);
    tag(address(1), 1);
    tag(address(10), 1);
    EXPECT_EQ(tagged(10), 1);
    EXPECT_EQ(tagged(0), 0) << "the home slot is overwritten when nothing is stale";
    EXPECT_EQ(tagged(1), 1);
    EXPECT_EQ(ws_last_tag_stamp, 20003);
}

TEST_F(WidescreenDraw, ModeOneSquashesATaggedSpriteAboutItsAnchor) {
    gpu_ws_configure(16, 9, kAnchorAddr, 0, 1);
    // Mode 1 scales X by 3/4.
    ASSERT_EQ(ws_xnum * 4, ws_xden * 3);
    tag(0x80070000u, 160);
    // 16x16 textured sprite at (200, 50), header at 0x80070000.
    packet(0x80070004u, {0x7C808080u, 0x003200C8u, 0x00000000u});
    RecordedCall c = last_of(SLOT_TEX_RECT_SCALED);
    ASSERT_GE(c.args.size(), 3u);
    EXPECT_EQ(c.args[0], 190);
    EXPECT_EQ(c.args[2], 12);
}

TEST_F(WidescreenDraw, HudPivotLeftCentreRight) {
    struct Case {
        int32_t x, pivot;
    };
    // Sprites near the left edge pivot on 0, those near the right edge on 320, and the rest on the
    // centre 160.
    for (Case t : {Case{10, 0}, Case{300, 320}, Case{150, 160}})
        EXPECT_EQ(ws_hud_pivot(t.x, 16), t.pivot) << t.x;
    gpu_ws_configure(16, 9, 0, 1, 1); // ws_hud_sprt
    int32_t x = 300;
    // With ws_hud_sprt, x 300 pivots on 320. The offset -20 becomes (-60 - 2) / 4 = -15, so x is
    // 305 and the width 12.
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 0, 16), 12);
    EXPECT_EQ(x, 320 + (-20 * 3 - 2) / 4);
    gpu_ws_configure(16, 9, 0, 0, 1);
    x = 300;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 0, 16), 0) << "no tag, no UI group, no HUD squash";
    EXPECT_EQ(x, 300);
}

TEST_F(WidescreenDraw, NativeWideCornerShift) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    // Offset 53 is half the gap between the widened width 426 and 320.
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    struct Case {
        int32_t x, shift;
    };
    // x 8 is shifted left by the offset and x 280 right by it. A 32-wide sprite at 144 spans the
    // centre and is not shifted.
    const Case cases[] = {{8, -53}, {280, 53}, {144, 0}};
    for (Case t : cases)
        EXPECT_EQ(ws_nw_hud_shift(t.x, 32), 0) << "corners off";
    gpu_ws_set_nw_hud_corners(1);
    for (Case t : cases)
        EXPECT_EQ(ws_nw_hud_shift(t.x, 32), t.shift) << t.x;
    // Through GP0: a 16x16 flat sprite at x 8.
    recording::clear();
    // Opcode 0x78 is a 16x16 flat sprite. Position word 0x00100008 puts it at x 8, y 16.
    gp0({0x78FF0000u, 0x00100008u});
    EXPECT_EQ(last_of(SLOT_FLAT_RECT).args[0], 8 - 53);

    gpu_ws_set_nw_hud_corners(0);
    // Packets whose source lies in [lo, hi) get the left shift even with corners off.
    gpu_ws_set_nw_left_hud_packet_range(0x80080000u, 0x80080100u);
    packet(0x80080010u, {0xE1000000u});
    EXPECT_EQ(ws_nw_hud_shift(8, 32), -53) << "inside the left-HUD range";
    packet(0x80080100u, {0xE1000000u});
    EXPECT_EQ(ws_nw_hud_shift(8, 32), 0) << "hi is exclusive";
    gpu_ws_configure(16, 9, 0, 0, 1);
    packet(0x80080010u, {0xE1000000u});
    EXPECT_EQ(ws_nw_hud_shift(8, 32), 0) << "mode 1";
}

TEST_F(WidescreenDraw, TaggedPrimitivesKeepTheirPlaceUnlessTagRectsIsOn) {
    gpu_ws_configure(16, 9, kAnchorAddr, 0, 2);
    gpu_ws_set_nw_hud_corners(1);
    // A tagged packet keeps its place even with corners on, until tag rects are also enabled.
    tag(0x80090000u, 0);
    packet(0x80090004u, {0xE1000000u});
    EXPECT_EQ(ws_nw_hud_shift(8, 32), 0);
    gpu_ws_set_nw_hud_tag_rects(1);
    EXPECT_EQ(ws_nw_hud_shift(8, 32), -53);
}

TEST_F(WidescreenDraw, FullScreenRectangleWidens) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    // A 320x240 rectangle at the origin becomes x -53 with width 320 + 2 * 53 = 426.
    gp0({0x60000000u, 0x00000000u, 0x00F00140u});
    RecordedCall c = last_of(SLOT_FLAT_RECT);
    EXPECT_EQ(c.args, (std::vector<int64_t>{-53, 0, 426, 240, 0}));
    int32_t x = 1, w = 320;
    // Starting at x 1 the rectangle does not touch the left edge, so it is left alone.
    ws_expand_fullscreen_rect(&x, 0, &w, 240);
    EXPECT_EQ(x, 1) << "does not cover the left edge";
    gpu_ws_configure(16, 9, 0, 0, 1);
    x = 0;
    ws_expand_fullscreen_rect(&x, 0, &w, 240);
    EXPECT_EQ(x, 0) << "mode 1";
}

TEST_F(WidescreenDraw, ScreenSpanningBackdropQuadStretches) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    int32_t xs[4] = {0, 320, 0, 320};
    const int32_t ys[4] = {0, 0, 100, 100};
    // Nothing changes while nw_backdrop is off. Once it is on, vertices at 0 and 320 move out by
    // 53.
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[0], 0) << "nw_backdrop off";
    gpu_ws_set_nw_backdrop(1);
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(std::vector<int32_t>(xs, xs + 4), (std::vector<int32_t>{-53, 373, -53, 373}));
    int32_t short_xs[4] = {0, 320, 0, 320};
    // A quad 63 lines tall is not stretched.
    const int32_t short_ys[4] = {0, 0, 63, 63};
    ws_nw_backdrop_stretch_quad(short_xs, short_ys);
    EXPECT_EQ(std::vector<int32_t>(short_xs, short_xs + 4), (std::vector<int32_t>{0, 320, 0, 320})) << "63 lines tall";
    // Only vertices on the screen edges move; a vertex at 100 stays where it is.
    int32_t inner[4] = {0, 320, 100, 320};
    ws_nw_backdrop_stretch_quad(inner, ys);
    EXPECT_EQ(inner[2], 100) << "a vertex far from both edges";
}

TEST_F(WidescreenDraw, BackdropClassEdgesPhaseAndTags) {
    gpu_ws_configure(16, 9, kAnchorAddr, 0, 2);
    // Textured edges: a textured polygon is class 2.
    gpu_ws_set_nw_textured_edges(1, 150);
    EXPECT_EQ(g_ws_tex_edge_pct, 150);
    // Opcode 0x24 is a textured triangle. With textured edges on it falls in backdrop class 2.
    gp0({0x24808080u, 0, 0, 0x00000010u, 0, 0x00100000u, 0});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
    gpu_ws_set_nw_textured_edges(0, 0);

    // Phase backdrop: 1 until the frame's first Gouraud polygon.
    gpu_ws_set_nw_phase_backdrop(1);
    s_frame_count++;
    // A flat triangle (0x20) before the frame's first Gouraud triangle (0x30) is backdrop class 1.
    // After that triangle it is class 0.
    gp0({0x20FFFFFFu, 0, 0x00000010u, 0x00100000u});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gp0({0x30FFFFFFu, 0, 0xFFFFFF, 0x00000010u, 0xFFFFFF, 0x00100000u});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    s_frame_count++;
    gp0({0x20FFFFFFu, 0, 0x00000010u, 0x00100000u});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1) << "a new frame restarts the phase";
    gpu_ws_set_nw_phase_backdrop(0);

    // No option: tagged before the 3D phase, not after it.
    s_frame_count++;
    // With no option set, a tagged sprite counts as backdrop only until the frame's first 3D
    // polygon.
    tag(0x800A0000u, 0);
    packet(0x800A0004u, {0x7C808080u, 0x00100010u, 0});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    gp0({0x30FFFFFFu, 0, 0xFFFFFF, 0x00000010u, 0xFFFFFF, 0x00100000u});
    packet(0x800A0004u, {0x7C808080u, 0x00100010u, 0});
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
}

TEST_F(WidescreenDraw, BackdropDebugMatchModesCountOnceAndSnapshot) {
    gpu_ws_configure(16, 9, kAnchorAddr, 0, 2);
    tag(0x800B0000u, 0);
    // Two snapshots zero both the live and the snapshot counters before the cases run.
    psx_ws_dbg_gate_frame_snapshot();
    psx_ws_dbg_gate_frame_snapshot();
    // A tagged textured rectangle from 0x800B0004 with CLUT 0x1234 and an
    // untextured triangle from 0x800C0000. (Fixed-size sprites do not count
    // as textured here: only polygons and the variable rectangles 64-67.)
    auto sprite = [&] { packet(0x800B0004u, {0x64808080u, 0x00100010u, 0x12340000u, 0x00100010u}); };
    auto triangle = [&] { packet(0x800C0000u, {0x20FFFFFFu, 0, 0x00000010u, 0x00100000u}); };
    struct Case {
        int32_t mode;
        uint32_t lo, hi, value;
        int sprite, triangle;
    };
    // Each row gives the expected class of the sprite and of the triangle for one debug mode. Mode
    // 1 matches a source range, and mode 2 matches the CLUT value.
    const Case cases[] = {
        {1, 0x800B0000u, 0x800B0010u, 0, 1, 0},
        {2, 0, 0, 0x1234, 1, 0},
        {2, 0, 0, 0x1235, 0, 0},
        {4, 0, 0, 0, 1, 0},
        {5, 0, 0, 0, 0, 0},
        {6, 0, 0, 0, 1, 0},
        {7, 0, 0, 0, 1, 1},
        {8, 0, 0, 0, 0, 1},
        {9, 0, 0, 0, 0, 0},
    };
    for (const Case& t : cases) {
        gpu_ws_set_backdrop_debug_match(t.mode, t.lo, t.hi, t.value);
        sprite();
        EXPECT_EQ(psx_ws_prim_in_backdrop(), t.sprite) << "mode " << t.mode;
        triangle();
        EXPECT_EQ(psx_ws_prim_in_backdrop(), t.triangle) << "mode " << t.mode;
        GpuWsBackdropDebug d;
        gpu_ws_backdrop_debug_counts(&d);
        // Each match is counted once, and only the sprite counts as tagged. A snapshot copies the
        // matches into snap_matches and zeroes the live count.
        EXPECT_EQ(d.matches, uint64_t(t.sprite + t.triangle)) << "mode " << t.mode;
        EXPECT_EQ(d.tagged, uint64_t(t.sprite)) << "mode " << t.mode;
        psx_ws_dbg_gate_frame_snapshot();
        gpu_ws_backdrop_debug_counts(&d);
        EXPECT_EQ(d.snap_matches, uint64_t(t.sprite + t.triangle));
        EXPECT_EQ(d.matches, 0u);
    }
    GpuWsBackdropDebug d;
    gpu_ws_backdrop_debug_counts(&d);
    // Lowest and highest sources span all cases and are compared with the segment bits masked off.
    EXPECT_EQ(d.lowest_source & 0x1FFFFFFFu, 0x000B0004u);
    EXPECT_EQ(d.highest_source & 0x1FFFFFFFu, 0x000C0000u);
}

} // namespace
